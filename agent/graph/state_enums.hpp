#pragma once
// The string enumerations of the agent state. Each member has one fixed text
// value: it is what the member compares equal to, what its JSON form is, and
// what log lines, prompts and evidence carry. A look-up by a text that is no
// member's value fails; callers that read model output choose their own
// fallback member.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

namespace agent::graph {

using Json = nlohmann::ordered_json;

// The kinds of action the agent performs. Distinct from the recorded-action
// model's action types, which have other members.
enum class ActionType { CLICK, TYPE, SCROLL, NAVIGATE, PRESS_KEY, WAIT, ANALYZE, ASSERT, SELECT, TOOL_CALL };
enum class AssertionStatus { PASSED, FAILED, SKIPPED, ERROR };
// Every member but CONTINUE ends the run.
enum class AgentStatus { CONTINUE, COMPLETE, STUCK, ERROR, ASSERTION_ERROR };
enum class CheckpointStatus { PENDING, PASSED, FAILED };
enum class TransactionStatus { ACTIVE, SUCCEEDED, FAILED };
enum class BlockerType { AUTH_REQUIRED, AUTH_REQUIRED_BLOCKER, CAPTCHA, PAYWALL, ERROR_PAGE, BLOCKED, STUCK_LOOP, NONE };
enum class PageState { IN_PROGRESS, NEEDS_INPUT, INTERRUPTION, BLOCKED, ERROR, COMPLETE, UNCERTAIN };

// Members with their text values, in declaration order (the iteration order).
template <class E>
struct StateEnum;

template <>
struct StateEnum<ActionType> {
  static constexpr std::string_view name = "ActionType";
  static constexpr std::array<std::pair<ActionType, std::string_view>, 10> entries{{
      {ActionType::CLICK, "click"},
      {ActionType::TYPE, "type"},
      {ActionType::SCROLL, "scroll"},
      {ActionType::NAVIGATE, "navigate"},
      {ActionType::PRESS_KEY, "press_key"},
      {ActionType::WAIT, "wait"},
      {ActionType::ANALYZE, "analyze"},
      {ActionType::ASSERT, "assert"},
      {ActionType::SELECT, "select"},
      {ActionType::TOOL_CALL, "tool_call"},
  }};
};

template <>
struct StateEnum<AssertionStatus> {
  static constexpr std::string_view name = "AssertionStatus";
  static constexpr std::array<std::pair<AssertionStatus, std::string_view>, 4> entries{{
      {AssertionStatus::PASSED, "passed"},
      {AssertionStatus::FAILED, "failed"},
      {AssertionStatus::SKIPPED, "skipped"},
      {AssertionStatus::ERROR, "error"},
  }};
};

template <>
struct StateEnum<AgentStatus> {
  static constexpr std::string_view name = "AgentStatus";
  static constexpr std::array<std::pair<AgentStatus, std::string_view>, 5> entries{{
      {AgentStatus::CONTINUE, "continue"},
      {AgentStatus::COMPLETE, "complete"},
      {AgentStatus::STUCK, "stuck"},
      {AgentStatus::ERROR, "error"},
      {AgentStatus::ASSERTION_ERROR, "assertion_error"},
  }};
};

template <>
struct StateEnum<CheckpointStatus> {
  static constexpr std::string_view name = "CheckpointStatus";
  static constexpr std::array<std::pair<CheckpointStatus, std::string_view>, 3> entries{{
      {CheckpointStatus::PENDING, "pending"},
      {CheckpointStatus::PASSED, "passed"},
      {CheckpointStatus::FAILED, "failed"},
  }};
};

template <>
struct StateEnum<TransactionStatus> {
  static constexpr std::string_view name = "TransactionStatus";
  static constexpr std::array<std::pair<TransactionStatus, std::string_view>, 3> entries{{
      {TransactionStatus::ACTIVE, "active"},
      {TransactionStatus::SUCCEEDED, "succeeded"},
      {TransactionStatus::FAILED, "failed"},
  }};
};

template <>
struct StateEnum<BlockerType> {
  static constexpr std::string_view name = "BlockerType";
  static constexpr std::array<std::pair<BlockerType, std::string_view>, 8> entries{{
      {BlockerType::AUTH_REQUIRED, "auth_required"},
      {BlockerType::AUTH_REQUIRED_BLOCKER, "auth_required_blocker"},
      {BlockerType::CAPTCHA, "captcha"},
      {BlockerType::PAYWALL, "paywall"},
      {BlockerType::ERROR_PAGE, "error_page"},
      {BlockerType::BLOCKED, "blocked"},
      {BlockerType::STUCK_LOOP, "stuck_loop"},
      {BlockerType::NONE, "none"},
  }};
};

template <>
struct StateEnum<PageState> {
  static constexpr std::string_view name = "PageState";
  static constexpr std::array<std::pair<PageState, std::string_view>, 7> entries{{
      {PageState::IN_PROGRESS, "in_progress"},
      {PageState::NEEDS_INPUT, "needs_input"},
      {PageState::INTERRUPTION, "interruption"},
      {PageState::BLOCKED, "blocked"},
      {PageState::ERROR, "error"},
      {PageState::COMPLETE, "complete"},
      {PageState::UNCERTAIN, "uncertain"},
  }};
};

template <class E>
concept StateEnumeration = requires { StateEnum<E>::entries; };

// The member's text value.
template <StateEnumeration E>
constexpr std::string_view to_string(E member) {
  for (const auto& [m, text] : StateEnum<E>::entries) {
    if (m == member) return text;
  }
  return {};  // unreachable: every member has an entry
}

// Throws std::invalid_argument: "'Complete' is not a valid AgentStatus".
[[noreturn]] void throw_not_a_member(std::string_view text, std::string_view enum_name);

// The member whose value is `text`, exactly (case matters).
template <StateEnumeration E>
E from_string(std::string_view text) {
  for (const auto& [m, value] : StateEnum<E>::entries) {
    if (value == text) return m;
  }
  throw_not_a_member(text, StateEnum<E>::name);
}

// The members in declaration order.
template <StateEnumeration E>
constexpr auto members() {
  std::array<E, StateEnum<E>::entries.size()> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = StateEnum<E>::entries[i].first;
  return out;
}

// A member equals its text value: AgentStatus::COMPLETE == "complete".
template <StateEnumeration E>
constexpr bool operator==(E member, std::string_view text) {
  return to_string(member) == text;
}

// JSON form: the text value. Reading refuses a text that is no member's value.
void to_json(Json& j, ActionType member);
void to_json(Json& j, AssertionStatus member);
void to_json(Json& j, AgentStatus member);
void to_json(Json& j, CheckpointStatus member);
void to_json(Json& j, TransactionStatus member);
void to_json(Json& j, BlockerType member);
void to_json(Json& j, PageState member);
void from_json(const Json& j, ActionType& member);
void from_json(const Json& j, AssertionStatus& member);
void from_json(const Json& j, AgentStatus& member);
void from_json(const Json& j, CheckpointStatus& member);
void from_json(const Json& j, TransactionStatus& member);
void from_json(const Json& j, BlockerType& member);
void from_json(const Json& j, PageState& member);

}  // namespace agent::graph
