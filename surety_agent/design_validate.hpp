#pragma once
// The validator of "finalize_design", the design verb's terminal tool, and
// the checks it is built from. It judges everything that can be judged inside
// one payload: sections and their shapes, the mint gate, the legality of each
// oracle for its kind, references between items of the payload, the test
// budget and the anti-echo rule. Whether committed references exist is for
// the outer tool to decide when it commits the design.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "surety_agent/types.hpp"

namespace surety_agent {

using Json = nlohmann::ordered_json;

// One row of the oracle legality table.
struct KindRule {
  std::string kind;
  std::vector<std::string> operators;  // legal operators, in order
  std::string baseline;                // "required" or "null"
  std::vector<std::string> requires_;  // fields that must be present
  std::vector<std::string> operand_forms;  // only count: literal, derived
};

// The ten oracle kinds, in the order messages list them.
extern const std::vector<KindRule> KIND_LEGALITY;
// The scenario case types, in the order messages list them.
extern const std::vector<std::string> CASE_TYPES;
// The gated sections and the node label each one mints, in order.
extern const std::vector<std::pair<std::string, std::string>> SECTION_LABEL;

// The labels this run may mint: the topology's "mint_gate" list, or
// ["usecase"] when the run configuration names none.
Json mint_gate(const RunConfig& config);

// (payload, errors): the payload holds the non-empty sections (acs, scenarios,
// tests, gaps) then the non-empty pass-through keys; errors empty means
// accepted, otherwise the payload is null.
std::pair<Json, std::vector<std::string>> validate_design(const Json& arguments, const RunConfig& config);

// A section as a list: null gives the empty list, a text is parsed as a JSON
// array; anything else appends one text to errors and gives the empty list.
Json _as_list(const Json& value, std::string_view where, std::vector<std::string>& errors);

// A reference that looks like a committed id: "uc-", "ac-", "sc-", "t-",
// "gap-" in any letter case, or "sha256:" in lower case.
bool _committed_looking(const Json& ref);

// Appends what is wrong with an oracle for its kind.
void _check_oracle(const Json& kind, const Json& oracle, std::string_view where, std::vector<std::string>& errors);
// Appends what is wrong with the shape of a gap.
void _check_gap(const Json& gap, std::string_view where, std::vector<std::string>& errors);

}  // namespace surety_agent
