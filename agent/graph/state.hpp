#pragma once
// `AgentState`: the one record that flows between the nodes of the agent graph
// and of its reasoning subgraph, and between the graph and its host.
//
// Every key is a three-state slot: absent (never written), null, or a value,
// because readers tell a missing key from one that holds null. A node's partial
// update is an `AgentState` in which only the slots it writes are present. A
// plain key takes the written value, null included; the eleven accumulating
// keys combine the written value with the current one through their reducers,
// where an absent or null current value counts as the empty value of the
// key's type and a null update changes nothing.
//
// Services and run flags never travel in the state: nodes take them from the
// graph configuration.

#include "agent/browser_protocol.hpp"
#include "agent/graph/records.hpp"
#include "agent/json_box.hpp"
#include "agent/result_codes.hpp"
#include "base/graph.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace agent::graph {

using base::graph::Slot;

struct AgentState {
  Slot<std::string> objective;
  Slot<std::string> structured_objective;  // task steps and checkpoint schedule
  Slot<std::string> current_url;
  Slot<std::string> start_url;  // non-empty: the first navigation runs beside planning
  Slot<std::int64_t> step;
  Slot<std::int64_t> max_steps;
  Slot<std::string> screenshot_b64;
  Slot<std::int64_t> screen_width;
  Slot<std::int64_t> screen_height;
  Slot<DOMDiffSnapshot> dom_diffs;
  Slot<JsonBox> focus_element;      // map
  Slot<JsonBox> flat_dom_list;      // list of element maps
  Slot<JsonBox> disabled_elements;  // list of element maps
  Slot<JsonBox> scroll_context;     // map
  Slot<JsonBox> tab_info;           // list of maps
  Slot<ReasoningDecision> reasoning_decision;
  Slot<std::string> human_description;
  Slot<AgentStatus> status;
  Slot<std::vector<ScreenshotHistoryEntry>> screenshot_history;  // reducer: merge_screenshot_history
  Slot<PageObserverResult> observer_result;
  Slot<bool> should_force_exit;
  Slot<Coordinates> coordinates;
  Slot<std::string> vision_error;
  Slot<ActionResult> last_action_result;
  Slot<ActionResult> dom_action_result;
  Slot<JsonBox> focus_info;             // map
  Slot<JsonBox> click_target_feedback;  // map
  Slot<std::string> last_action_instruction;
  Slot<bool> last_action_success;
  Slot<std::int64_t> retry_count;
  Slot<bool> recovery_attempted;
  Slot<std::vector<HistoryEntry>> history;  // reducer: merge_history
  Slot<double> credits_consumed;            // reducer: merge_credits
  Slot<std::vector<AssertionResult>> assertion_results;  // reducer: merge_assertion_results
  Slot<AssertionSummary> assertion_summary;
  Slot<bool> last_assertion_failed;
  Slot<std::vector<Checkpoint>> checkpoints;  // reducer: merge_checkpoints
  Slot<bool> is_atomic;
  Slot<Transaction> current_transaction;
  Slot<std::vector<TransactionHistory>> transaction_history;  // reducer: merge_transaction_history
  Slot<std::set<std::int64_t>> completed_task_steps;          // reducer: merge_completed_task_steps
  Slot<APDecision> ap_decision;
  Slot<CMStatus> cm_status;
  Slot<AssertionRequest> assertion_request;
  Slot<PMAssessment> pm_assessment;
  Slot<std::string> merge_decision;
  Slot<std::string> deferred_action;
  Slot<std::int64_t> ap_no_action_count;
  Slot<JsonBox> dag_state;  // map; reducer: merge_dag_state
  Slot<std::string> dag_cycle_feedback;
  Slot<bool> dag_force_stuck;
  Slot<EvaluationRequest> evaluation_request;
  Slot<std::string> parent_context;
  Slot<std::string> session_context;
  Slot<RunSummary> run_summary;
  Slot<JsonBox> cm_internal;                        // map
  Slot<std::vector<std::string>> reported_bugs;        // reducer: merge_reported_bugs
  Slot<std::vector<std::string>> rejected_suspicions;  // reducer: merge_rejected_suspicions
  Slot<std::vector<std::string>> confirmed_bug_keys;   // reducer: merge_confirmed_bug_keys
  Slot<JsonBox> investigation_verdict;  // map
  Slot<std::int64_t> bug_flag_count;
  Slot<JsonBox> variables;       // map from variable name to variable record
  Slot<JsonBox> api_requests;    // map from API name to request map
  Slot<JsonBox> api_step_index;  // map from API name to task-step index
  Slot<std::string> task_domain;
  Slot<JsonBox> task_skill_index;  // list of maps
  Slot<std::string> task_skill_overview;
  Slot<JsonBox> task_skill_active;  // map
  Slot<ResultCode> result_code;
  Slot<ReasonCode> reason_code;
  Slot<std::string> final_screenshot_b64;
  Slot<std::string> error_message;

  friend bool operator==(const AgentState&, const AgentState&) = default;
};

// Every key under its name, in declaration order, with its reducer where it
// has one. Built once; graphs over `AgentState` take it.
const base::graph::Schema<AgentState>& agent_state_schema();

// The names of the keys present in `state` (written, null or not), in
// declaration order.
std::vector<std::string> present_keys(const AgentState& state);

// Readers of a state that lacks `max_steps` take this limit; a created state
// always has the key (50 unless the host says otherwise).
inline constexpr std::int64_t kMaxStepsWhenAbsent = 30;

// The arguments of `create_initial_state` besides the objective; every one
// has its default, so hosts set only the ones they need.
struct InitialStateOptions {
  // Engages the parallel start (first navigation beside planning) when not empty.
  std::optional<std::string> start_url{};
  // Only seeds `current_url`.
  std::optional<std::string> initial_url{};
  std::int64_t max_steps = 50;
  std::int64_t screen_width = 1280;
  std::int64_t screen_height = 800;
  std::optional<std::vector<Checkpoint>> checkpoints{};
  // Map from variable name to variable record; only each record's "syntax"
  // text matters here.
  std::optional<JsonBox> variables{};
  std::optional<JsonBox> api_requests{};  // map from text to map
  std::optional<std::string> session_context{};
};

// The state a host starts one graph invocation with: 62 keys set, the other
// ten (`structured_objective`, `disabled_elements`, `scroll_context`,
// `human_description`, `focus_info`, `click_target_feedback` and the four
// task-skill keys) absent. Variables are reduced to those whose non-empty
// "syntax" occurs in the objective; `current_url` is the first non-empty of
// `start_url`, `initial_url` and "about:blank". Checks no argument.
AgentState create_initial_state(std::string objective, InitialStateOptions options = {});

// What a graph run starts from for a given input: every key of the input
// folded through the schema into an empty state, so an accumulating key takes
// its input as its reducer sees it onto an empty value (a checkpoint list with
// repeated ids collapses to one checkpoint per id).
AgentState start_state(const AgentState& input);

}  // namespace agent::graph
