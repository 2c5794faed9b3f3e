/*
 * Converts the state enumerations to and from JSON text. The overloads for each enumeration
 * forward to two shared templates, which use the entry tables through `to_string` and
 * `from_string`; a bad input ends in `std::invalid_argument`.
 */
#include "agent/graph/state_enums.hpp"

#include "base/pytext.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace agent::graph {

void throw_not_a_member(std::string_view text, std::string_view enum_name) {
  throw std::invalid_argument(base::pytext::repr_str(text) + " is not a valid " + std::string(enum_name));
}

namespace {

template <StateEnumeration E>
void write(Json& j, E member) {
  j = std::string(to_string(member));
}

template <StateEnumeration E>
void read(const Json& j, E& member) {
  // Checked first because `get_ref` on a non-string would throw the JSON library's own exception
  // type. The number 3 read as an `AgentStatus` gives "3 is not a valid AgentStatus".
  if (!j.is_string()) {
    throw std::invalid_argument(base::pytext::repr(j) + " is not a valid " + std::string(StateEnum<E>::name));
  }
  // An unknown text throws before the assignment, so `member` keeps its old value.
  member = from_string<E>(j.get_ref<const std::string&>());
}

}  // namespace

// These overloads replace the JSON library's default of writing an enumeration as its number.
void to_json(Json& j, ActionType member) { write(j, member); }
void to_json(Json& j, AssertionStatus member) { write(j, member); }
void to_json(Json& j, AgentStatus member) { write(j, member); }
void to_json(Json& j, CheckpointStatus member) { write(j, member); }
void to_json(Json& j, TransactionStatus member) { write(j, member); }
void to_json(Json& j, BlockerType member) { write(j, member); }
void to_json(Json& j, PageState member) { write(j, member); }
void from_json(const Json& j, ActionType& member) { read(j, member); }
void from_json(const Json& j, AssertionStatus& member) { read(j, member); }
void from_json(const Json& j, AgentStatus& member) { read(j, member); }
void from_json(const Json& j, CheckpointStatus& member) { read(j, member); }
void from_json(const Json& j, TransactionStatus& member) { read(j, member); }
void from_json(const Json& j, BlockerType& member) { read(j, member); }
void from_json(const Json& j, PageState& member) { read(j, member); }

}  // namespace agent::graph
