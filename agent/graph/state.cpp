/*
 * Maps each state key name to its `AgentState` member, gives the accumulating keys a reducer, and
 * creates the states a run begins with. `build_schema` makes the table and `agent_state_schema`
 * keeps one shared copy, which `present_keys` and `start_state` read. `create_initial_state` fills
 * a state directly from the host's arguments without going through the reducers. `start_state` is
 * the step that does apply them, by folding an input into an empty state. A member without a row
 * in the table is unknown to both the folding and the key listing.
 */
#include "agent/graph/state.hpp"

#include "agent/graph/reducers.hpp"
#include "agent/variables.hpp"

#include <nlohmann/json.hpp>

#include <string_view>
#include <utility>

namespace agent::graph {

namespace {

using base::graph::Reducer;
using base::graph::Schema;

// Binds a value reducer to a slot: an absent or null current value counts as
// the empty value of the type, and a null update leaves the key as it is (so
// an accumulating key never becomes null).
template <class T, T (*Merge)(const T&, const T&)>
Reducer<T> bind() {
  // The lambda captures nothing, because `Merge` is a template argument fixed at compile time. The
  // result holds a value in both branches: a null update onto an absent history, for example,
  // gives an empty vector, not null.
  return [](const Slot<T>& current, const Slot<T>& update) -> Slot<T> {
    // Static because `cur` may refer to it; each instantiation has its own empty value, shared by
    // its calls and never changed.
    static const T empty{};
    const T& cur = current.has_value() ? current.value() : empty;
    if (!update.has_value()) return cur;
    return Merge(cur, update.value());
  };
}

// Follows the same null rules as `bind` with 0.0 as the empty total: an absent total and a null
// update give 0.0, and a total of 2.5 with a null update stays 2.5.
Reducer<double> bind_credits() {
  return [](const Slot<double>& current, const Slot<double>& update) -> Slot<double> {
    const double cur = current.value_or(0.0);
    if (!update.has_value()) return cur;
    return merge_credits(cur, update.value());
  };
}

// The empty map is the empty value of a map-valued key.
Reducer<JsonBox> bind_dag_state() {
  // Needs its own binding because the empty value here is the empty map, which it names explicitly
  // instead of relying on what a default-constructed `JsonBox` holds.
  return [](const Slot<JsonBox>& current, const Slot<JsonBox>& update) -> Slot<JsonBox> {
    static const JsonBox empty = JsonBox::object();
    // Null can occur at two levels: the slot itself may be absent or null, or it may hold a box
    // whose JSON is null. Both count as the empty map, so `merge_dag_state` does not get a null as
    // its current value.
    const JsonBox& cur = current.has_value() && !current.value()->is_null() ? current.value() : empty;
    // Tests the slot only. An update slot that holds a box with JSON null does have a value, so it
    // goes on to `merge_dag_state`.
    if (!update.has_value()) return cur;
    return merge_dag_state(cur, update.value());
  };
}

// A row with two arguments makes a plain key, and one with a third argument makes an accumulating
// key. Adding a member to `AgentState` means adding its row here at the matching position, since
// the key listing promises declaration order. Leaving out the reducer of an accumulating key would
// make an update replace the collected value instead of extending it.
Schema<AgentState> build_schema() {
  using S = AgentState;
  Schema<S> s;
  s.key("objective", &S::objective)
      .key("structured_objective", &S::structured_objective)
      .key("current_url", &S::current_url)
      .key("start_url", &S::start_url)
      .key("step", &S::step)
      .key("max_steps", &S::max_steps)
      .key("screenshot_b64", &S::screenshot_b64)
      .key("screen_width", &S::screen_width)
      .key("screen_height", &S::screen_height)
      .key("dom_diffs", &S::dom_diffs)
      .key("focus_element", &S::focus_element)
      .key("flat_dom_list", &S::flat_dom_list)
      .key("disabled_elements", &S::disabled_elements)
      .key("scroll_context", &S::scroll_context)
      .key("tab_info", &S::tab_info)
      .key("reasoning_decision", &S::reasoning_decision)
      .key("human_description", &S::human_description)
      .key("status", &S::status)
      .key("screenshot_history", &S::screenshot_history,
           bind<std::vector<ScreenshotHistoryEntry>, merge_screenshot_history>())
      .key("observer_result", &S::observer_result)
      .key("should_force_exit", &S::should_force_exit)
      .key("coordinates", &S::coordinates)
      .key("vision_error", &S::vision_error)
      .key("last_action_result", &S::last_action_result)
      .key("dom_action_result", &S::dom_action_result)
      .key("focus_info", &S::focus_info)
      .key("click_target_feedback", &S::click_target_feedback)
      .key("last_action_instruction", &S::last_action_instruction)
      .key("last_action_success", &S::last_action_success)
      .key("retry_count", &S::retry_count)
      .key("recovery_attempted", &S::recovery_attempted)
      .key("history", &S::history, bind<std::vector<HistoryEntry>, merge_history>())
      .key("credits_consumed", &S::credits_consumed, bind_credits())
      .key("assertion_results", &S::assertion_results, bind<std::vector<AssertionResult>, merge_assertion_results>())
      .key("assertion_summary", &S::assertion_summary)
      .key("last_assertion_failed", &S::last_assertion_failed)
      .key("checkpoints", &S::checkpoints, bind<std::vector<Checkpoint>, merge_checkpoints>())
      .key("is_atomic", &S::is_atomic)
      .key("current_transaction", &S::current_transaction)
      .key("transaction_history", &S::transaction_history,
           bind<std::vector<TransactionHistory>, merge_transaction_history>())
      .key("completed_task_steps", &S::completed_task_steps,
           bind<std::set<std::int64_t>, merge_completed_task_steps>())
      .key("ap_decision", &S::ap_decision)
      .key("cm_status", &S::cm_status)
      .key("assertion_request", &S::assertion_request)
      .key("pm_assessment", &S::pm_assessment)
      .key("merge_decision", &S::merge_decision)
      .key("deferred_action", &S::deferred_action)
      .key("ap_no_action_count", &S::ap_no_action_count)
      .key("dag_state", &S::dag_state, bind_dag_state())
      .key("dag_cycle_feedback", &S::dag_cycle_feedback)
      .key("dag_force_stuck", &S::dag_force_stuck)
      .key("evaluation_request", &S::evaluation_request)
      .key("parent_context", &S::parent_context)
      .key("session_context", &S::session_context)
      .key("run_summary", &S::run_summary)
      .key("cm_internal", &S::cm_internal)
      .key("reported_bugs", &S::reported_bugs, bind<std::vector<std::string>, merge_reported_bugs>())
      .key("rejected_suspicions", &S::rejected_suspicions, bind<std::vector<std::string>, merge_rejected_suspicions>())
      .key("confirmed_bug_keys", &S::confirmed_bug_keys, bind<std::vector<std::string>, merge_confirmed_bug_keys>())
      .key("investigation_verdict", &S::investigation_verdict)
      .key("bug_flag_count", &S::bug_flag_count)
      .key("variables", &S::variables)
      .key("api_requests", &S::api_requests)
      .key("api_step_index", &S::api_step_index)
      .key("task_domain", &S::task_domain)
      .key("task_skill_index", &S::task_skill_index)
      .key("task_skill_overview", &S::task_skill_overview)
      .key("task_skill_active", &S::task_skill_active)
      .key("result_code", &S::result_code)
      .key("reason_code", &S::reason_code)
      .key("final_screenshot_b64", &S::final_screenshot_b64)
      .key("error_message", &S::error_message);
  return s;
}

// An optional that is set but holds "" counts as not given, which lets the choice of `current_url`
// fall through to the next candidate.
bool non_empty(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

const Schema<AgentState>& agent_state_schema() {
  // Built on the first call; the language makes this initialisation happen once even when several
  // threads arrive together. The returned reference stays valid until static objects are destroyed
  // at program exit.
  static const Schema<AgentState> schema = build_schema();
  return schema;
}

std::vector<std::string> present_keys(const AgentState& state) { return agent_state_schema().written_keys(state); }

// Takes both arguments by value so that their contents can be moved into the state. That makes the
// order matter: the objective is read by the variable filter, and `start_url` by the choice of
// `current_url`, before either is moved away.
AgentState create_initial_state(std::string objective, InitialStateOptions options) {
  AgentState s;
  Json variables = Json::object();
  if (options.variables) {
    // Only the variables the objective refers to travel with the run.
    Json kept = filter_variables_by_objective(**options.variables, objective);
    // A filter result that is not a map is dropped, so `variables` remains the empty map and
    // readers find a map in either case.
    if (kept.is_object()) variables = std::move(kept);
  }
  // Copies the chosen text, because `start_url` is still needed for its own key below. With
  // `start_url` "" and `initial_url` "b" the result is "b"; with neither set it is "about:blank".
  std::string current_url = non_empty(options.start_url)     ? *options.start_url
                            : non_empty(options.initial_url) ? *options.initial_url
                                                             : std::string("about:blank");

  s.objective = std::move(objective);
  s.current_url = std::move(current_url);
  // Only an unset option becomes null. A `start_url` given as "" is stored as "", although the
  // choice above passed over it.
  s.start_url = options.start_url ? Slot<std::string>(std::move(*options.start_url)) : nullptr;
  s.step = std::int64_t{0};
  s.max_steps = options.max_steps;
  s.screenshot_b64 = std::string();
  s.screen_width = options.screen_width;
  s.screen_height = options.screen_height;
  // Assigning `nullptr` writes null, which makes the key present. A member not assigned at all in
  // this function stays absent, and `present_keys` tells the two apart.
  s.dom_diffs = nullptr;
  s.focus_element = nullptr;
  s.flat_dom_list = nullptr;
  s.tab_info = nullptr;
  s.reasoning_decision = nullptr;
  s.status = AgentStatus::CONTINUE;
  s.screenshot_history = std::vector<ScreenshotHistoryEntry>{};
  s.observer_result = nullptr;
  s.should_force_exit = false;
  s.coordinates = nullptr;
  s.vision_error = nullptr;
  s.last_action_result = nullptr;
  s.dom_action_result = nullptr;
  s.last_action_instruction = std::string();
  // Starts as true with no action done yet, so the first reader does not take the start of a run
  // for a failed action.
  s.last_action_success = true;
  s.retry_count = std::int64_t{0};
  s.recovery_attempted = false;
  s.history = std::vector<HistoryEntry>{};
  s.credits_consumed = 0.0;
  s.assertion_results = std::vector<AssertionResult>{};
  s.assertion_summary = nullptr;
  s.last_assertion_failed = false;
  // Stored as the host gave them, repeated ids included; `merge_checkpoints` sees the list only
  // when the state is folded, as in `start_state`.
  s.checkpoints = options.checkpoints ? std::move(*options.checkpoints) : std::vector<Checkpoint>{};
  s.is_atomic = false;
  s.current_transaction = nullptr;
  s.transaction_history = std::vector<TransactionHistory>{};
  s.completed_task_steps = std::set<std::int64_t>{};
  s.ap_decision = nullptr;
  s.cm_status = nullptr;
  s.assertion_request = nullptr;
  s.pm_assessment = nullptr;
  s.merge_decision = std::string();
  s.deferred_action = nullptr;
  s.ap_no_action_count = std::int64_t{0};
  // An empty map, the same value `bind_dag_state` substitutes for an absent or null one, so the
  // first merge has a map to work on.
  s.dag_state = JsonBox::object();
  s.dag_cycle_feedback = nullptr;
  s.dag_force_stuck = false;
  s.evaluation_request = nullptr;
  s.parent_context = nullptr;
  s.session_context = options.session_context ? Slot<std::string>(std::move(*options.session_context)) : nullptr;
  s.run_summary = nullptr;
  s.cm_internal = JsonBox::object();
  s.reported_bugs = std::vector<std::string>{};
  s.rejected_suspicions = std::vector<std::string>{};
  s.confirmed_bug_keys = std::vector<std::string>{};
  s.investigation_verdict = nullptr;
  s.bug_flag_count = std::int64_t{0};
  s.variables = JsonBox(std::move(variables));
  // The state's copy is its own: a caller that changes its map later does not
  // change the run's.
  s.api_requests = options.api_requests && (*options.api_requests)->is_object()
                       ? std::move(*options.api_requests)
                       : JsonBox::object();
  s.api_step_index = JsonBox::object();
  s.result_code = nullptr;
  s.reason_code = nullptr;
  s.final_screenshot_b64 = std::string();
  s.error_message = nullptr;
  return s;
}

AgentState start_state(const AgentState& input) {
  AgentState s;
  // The target is empty, so each reducer that runs meets an absent current value and starts from
  // the empty value its binding supplies. This is where a host's checkpoint list goes through its
  // reducer.
  agent_state_schema().apply(s, input);
  return s;
}

}  // namespace agent::graph
