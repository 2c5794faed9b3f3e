/*
 * Chooses the next edge of the agent graph at each branch point by reading the state and returning
 * an outcome name; the state is never changed. Most choices are fixed tests on one or two fields,
 * while the merge decision goes through a lookup table built once on first use. Evaluation shares
 * its rule with the general continue-or-end test.
 */
#include "agent/graph/nodes/router.hpp"

namespace agent::graph::nodes {

const std::map<std::string, std::string>& MERGE_ROUTING() {
  static const std::map<std::string, std::string> table{
      {"pm_blocker", "end"},        {"pm_stuck", "end"},      {"consensus_complete", "end"},
      {"ap_overruled", "screenshot"}, {"default_wait", "screenshot"}, {"ap_action", "dom_action"},
      {"ap_vision", "vision"},      {"ap_direct", "action"},  {"ap_analyze", "analyzer"},
      {"ap_tool_call", "external_tool"},
  };
  return table;
}

std::string route_start(const AgentState& state) {
  const std::string* url = state.start_url.get();
  return url != nullptr && !url->empty() ? "init_dispatch" : "cm_init";
}

std::string route_after_screenshot(const AgentState& state) {
  if (const AgentStatus* s = state.status.get()) {
    if (*s == AgentStatus::COMPLETE || *s == AgentStatus::STUCK || *s == AgentStatus::ERROR) return "summary";
  }
  return "reasoning";
}

std::string route_after_cm(const AgentState& state) {
  if (state.evaluation_request.has_value()) return "evaluation";
  if (state.assertion_request.has_value()) return "evaluation";
  return "reasoning";
}

std::string route_after_merge(const AgentState& state) {
  // A missing decision becomes the empty text, which the table has no row for, so it ends the run.
  const std::string decision = state.merge_decision.value_or("");
  // This test must precede the lookup, since the table would send every "ap_tool_call" to
  // "external_tool".
  if (decision == "ap_tool_call") {
    const APDecision* ap = state.ap_decision.get();
    if (ap != nullptr && ap->tool_call && ap->tool_call->tool_name == "flag_suspected_bug") return "investigation";
  }
  const auto& table = MERGE_ROUTING();
  auto it = table.find(decision);
  return it == table.end() ? "end" : it->second;
}

std::string route_after_dom_action(const AgentState& state) {
  // A missing result counts like a failed action and falls back to "vision".
  const ActionResult* r = state.dom_action_result.get();
  return r != nullptr && r->success ? "should_continue" : "vision";
}

std::string should_continue(const AgentState& state) {
  // A null status is a value other than CONTINUE, as an explicit None is in
  // the state map; only absence counts as CONTINUE.
  if (state.status.absent()) return "screenshot";
  const AgentStatus* s = state.status.get();
  return s != nullptr && *s == AgentStatus::CONTINUE ? "screenshot" : "end";
}

std::string route_after_evaluation(const AgentState& state) { return should_continue(state); }

}  // namespace agent::graph::nodes
