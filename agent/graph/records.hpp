#pragma once
// The records held in the agent state: one step's observation and decision,
// checkpoints and their sub-assertions, assertion directives and results,
// transactions and the run summary.
//
// All are plain value types: built with their fields by name, every field
// with its declared default (a list or map default is a new empty one per
// record), nothing validated on construction, and equal when every field is
// equal. The state's reducers rely on that equality to recognise a list that
// the reasoning subgraph hands back unchanged. Fields that callers must give
// carry a neutral initialiser as well, so that construction by field name
// never leaves a member indeterminate.
//
// Loosely typed values (action parameters, element maps, the final-state facts
// of a summary) are JSON values in a `JsonBox`.

#include "agent/graph/state_enums.hpp"
#include "agent/json_box.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace agent::graph {

// ---------------------------------------------------------------------------
// One step: observation, decision, execution.

// A screenshot with what led to it, as context for the page observer.
struct ScreenshotHistoryEntry {
  std::int64_t step = 0;
  std::string screenshot_b64{};
  std::string url{};
  std::string action_taken{};  // "initial", or "<action type>: <instruction head>"

  friend bool operator==(const ScreenshotHistoryEntry&, const ScreenshotHistoryEntry&) = default;
};

// The page observer's reading of the current page.
struct PageObserverResult {
  PageState page_state = PageState::IN_PROGRESS;
  BlockerType blocker_type = BlockerType::NONE;
  double confidence = 0.0;
  std::string summary{};

  friend bool operator==(const PageObserverResult&, const PageObserverResult&) = default;
};

// The page manager's verdict for one step.
struct PMAssessment {
  bool page_ready = false;
  PageState page_state = PageState::IN_PROGRESS;
  BlockerType blocker = BlockerType::NONE;

  friend bool operator==(const PMAssessment&, const PMAssessment&) = default;
};

// A host tool the model asked for.
struct ToolCallRequest {
  std::string tool_name{};
  JsonBox parameters = JsonBox::object();

  friend bool operator==(const ToolCallRequest&, const ToolCallRequest&) = default;
};

// The reasoning model's decision for one step. `action_type` is empty when
// the decision names no action.
struct ReasoningDecision {
  AgentStatus status = AgentStatus::CONTINUE;
  std::optional<ActionType> action_type{};
  std::string action_instruction{};
  JsonBox action_params = JsonBox::object();
  std::string rationale{};
  std::optional<JsonBox> target_element{};  // flat-DOM element with its index and locator
  std::optional<ToolCallRequest> tool_call{};
  std::string human_description{};

  friend bool operator==(const ReasoningDecision&, const ReasoningDecision&) = default;
};

// The action predictor's output: the next action, its sub-goal and an
// advisory run status for the merge node.
struct APDecision {
  std::optional<ActionType> action_type{};  // empty when the decision had none
  std::string action_instruction{};
  JsonBox action_params = JsonBox::object();
  std::string rationale{};
  std::string current_goal{};
  std::optional<JsonBox> target_element{};
  std::string status_hint = "continue";  // the text value of an AgentStatus
  std::optional<ToolCallRequest> tool_call{};
  std::string human_description{};

  friend bool operator==(const APDecision&, const APDecision&) = default;
};

// A point in viewport pixels for a click or scroll.
struct Coordinates {
  std::int64_t x = 0;
  std::int64_t y = 0;
  double confidence = 0.0;

  friend bool operator==(const Coordinates&, const Coordinates&) = default;
};

// The outcome of one executed action (the agent's own record, not the action
// pipeline's).
struct ActionResult {
  bool success = false;
  ActionType action_type = ActionType::CLICK;
  std::string details{};
  std::optional<std::string> error{};

  friend bool operator==(const ActionResult&, const ActionResult&) = default;
};

// ---------------------------------------------------------------------------
// Checkpoints.

// Operator to the kind of value to extract for it; operators not listed fall
// through to the expected value's shape.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 8> OPERATOR_HINTS{{
    {"true", "true/false"},
    {"false", "true/false"},
    {"gt", "number"},
    {"gte", "number"},
    {"lt", "number"},
    {"lte", "number"},
    {"contains", "text containing a substring"},
    {"has_key", "key exists in JSON/dict"},
}};

// One check of a checkpoint: store-based with a `store_key` (the stored value
// compared with `expected_value` by `operator_`), visual-only without one.
struct CheckpointSubAssertion {
  std::string description{};
  std::optional<std::string> store_key{};
  std::optional<std::string> expected_value{};
  std::optional<std::string> expected_unit{};
  std::optional<std::string> operator_{};  // "equals", "contains", "gt", ...
  std::string analyze_type = "visual";
  std::string value_type = "literal";

  // "true/false", "number", "text containing a substring",
  // "key exists in JSON/dict" or "exact text value".
  std::string_view extraction_hint() const;

  friend bool operator==(const CheckpointSubAssertion&, const CheckpointSubAssertion&) = default;
};

// One branch of an if/else-if/else chain; no condition marks the else branch.
struct ConditionalBranch {
  std::string custom_event{};  // "@ruvo:buy the product"
  std::optional<std::string> condition{};
  std::vector<CheckpointSubAssertion> sub_checks{};
  std::string composite_operator = "and";

  friend bool operator==(const ConditionalBranch&, const ConditionalBranch&) = default;
};

// The branches in evaluation order: the first whose condition holds wins.
struct ConditionalBranches {
  std::vector<ConditionalBranch> branches{};

  friend bool operator==(const ConditionalBranches&, const ConditionalBranches&) = default;
};

// One verifiable condition of the objective; `id` is its identity in the state.
struct Checkpoint {
  std::string id{};  // "cp_1", ..., "cp_final"
  std::string description{};
  CheckpointStatus status = CheckpointStatus::PENDING;
  std::optional<std::int64_t> step_verified{};
  std::optional<std::string> verification_condition{};
  std::string source = "objective";
  std::optional<std::string> assertion_result_id{};
  std::optional<std::string> eval_type{};  // "assertion", "if_else" or "extraction"
  std::vector<CheckpointSubAssertion> sub_assertions{};
  std::string composite_operator = "and";
  std::optional<ConditionalBranches> branches{};
  bool observe_only = false;
  std::optional<std::int64_t> verify_after_step{};

  // The twelve-key form; `observe_only` and the sub-assertions' operator,
  // unit, analyze type and value type are not written.
  Json to_dict() const;

  friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
};

// ---------------------------------------------------------------------------
// Assertion directives and results.

struct AssertionSubCheck {
  std::string description{};
  std::optional<std::string> store_key{};
  std::optional<std::string> expected_value{};

  friend bool operator==(const AssertionSubCheck&, const AssertionSubCheck&) = default;
};

// What the checkpoint manager asks the evaluation side to verify.
struct AssertionRequest {
  std::string checkpoint_id{};
  std::string claim{};
  std::string eval_type = "assertion";
  bool is_final = false;
  std::optional<std::string> verification{};
  std::vector<AssertionSubCheck> sub_checks{};
  std::string composite_operator = "and";

  friend bool operator==(const AssertionRequest&, const AssertionRequest&) = default;
};

// The evaluation directive of an if/else checkpoint that has become due.
struct IfElseRequest {
  std::string checkpoint_id{};
  std::vector<ConditionalBranch> branches{};

  friend bool operator==(const IfElseRequest&, const IfElseRequest&) = default;
};

using EvaluationRequest = std::variant<AssertionRequest, IfElseRequest>;

// The checkpoint manager's output for one step.
struct CMStatus {
  bool all_passed = false;
  std::optional<AssertionRequest> assertion_request{};
  std::vector<std::string> recently_passed{};
  std::vector<std::string> recently_failed{};

  friend bool operator==(const CMStatus&, const CMStatus&) = default;
};

struct SubCheckResult {
  std::string description{};
  bool passed = false;
  std::string operator_{};
  std::vector<std::string> transforms{};
  std::optional<std::string> expected{};
  std::optional<std::string> extracted_value{};
  std::optional<std::string> store_key{};
  std::optional<JsonBox> variable_refs{};  // map from reference to resolved text

  // The eight fields under their own names, in field order.
  Json to_dict() const;

  friend bool operator==(const SubCheckResult&, const SubCheckResult&) = default;
};

struct AssertionResult {
  std::string assertion_id{};  // "assert_" + checkpoint id
  AssertionStatus status = AssertionStatus::PASSED;
  std::string description{};
  std::vector<SubCheckResult> sub_results{};
  std::string composite_operator = "and";
  std::optional<bool> passed{};
  std::optional<std::int64_t> step{};
  bool is_final = false;
  std::optional<std::string> verification{};
  std::optional<std::string> error_message{};
  double duration_ms = 0.0;

  // The eleven fields in field order, the sub-results as their own forms.
  Json to_dict() const;

  friend bool operator==(const AssertionResult&, const AssertionResult&) = default;
};

struct AssertionSummary {
  std::int64_t total = 0;
  std::int64_t passed = 0;
  std::int64_t failed = 0;
  std::int64_t skipped = 0;
  std::int64_t errors = 0;
  bool all_required_passed = false;
  std::vector<AssertionResult> results{};

  // The seven fields in field order; the counts as held, not recounted.
  Json to_dict() const;

  friend bool operator==(const AssertionSummary&, const AssertionSummary&) = default;
};

// ---------------------------------------------------------------------------
// Transactions and the run summary.

struct FailedApproach {
  std::string approach{};
  std::int64_t steps_taken = 0;
  std::string failure_reason{};

  friend bool operator==(const FailedApproach&, const FailedApproach&) = default;
};

// The open sub-goal with the approach currently taken.
struct Transaction {
  std::string goal{};
  std::string approach{};
  TransactionStatus status = TransactionStatus::ACTIVE;
  std::int64_t start_step = 0;
  std::int64_t actions_taken = 0;
  std::vector<FailedApproach> failed_approaches{};  // oldest first
  std::optional<std::string> failure_reason{};

  friend bool operator==(const Transaction&, const Transaction&) = default;
};

// A closed sub-goal, compact for the reasoning prompt.
struct TransactionHistory {
  std::string goal{};
  TransactionStatus final_status = TransactionStatus::SUCCEEDED;
  std::int64_t total_steps = 0;
  std::int64_t approaches_tried = 0;
  std::string summary{};

  friend bool operator==(const TransactionHistory&, const TransactionHistory&) = default;
};

struct RunSummary {
  std::string summary{};
  std::string one_liner{};
  JsonBox final_state = JsonBox::object();

  friend bool operator==(const RunSummary&, const RunSummary&) = default;
};

}  // namespace agent::graph
