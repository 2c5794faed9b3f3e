#pragma once
// The routing functions of the agent graph: synchronous functions of the state
// that name the outcome a conditional edge maps to the next node.

#include "agent/graph/state.hpp"

#include <map>
#include <string>

namespace agent::graph::nodes {

// "init_dispatch" when `start_url` is a non-empty text, else "cm_init".
std::string route_start(const AgentState& state);
// "summary" when `status` is COMPLETE, STUCK or ERROR, else "reasoning".
std::string route_after_screenshot(const AgentState& state);
// "evaluation" when an if-else or an assertion request is ready, else "reasoning".
std::string route_after_cm(const AgentState& state);
// The merge decision's routing outcome; a decision the table lacks ends the
// run ("end"). A tool call that flags a suspected defect goes to "investigation".
std::string route_after_merge(const AgentState& state);
// "should_continue" after a locator action that worked, else "vision".
std::string route_after_dom_action(const AgentState& state);
// "screenshot" while `status` (CONTINUE when absent) is CONTINUE, else "end".
std::string should_continue(const AgentState& state);
std::string route_after_evaluation(const AgentState& state);
inline std::string route_after_assertion(const AgentState& state) { return route_after_evaluation(state); }

// Merge decision to routing outcome.
const std::map<std::string, std::string>& MERGE_ROUTING();

}  // namespace agent::graph::nodes
