#pragma once
// The Action Predictor step: once per agent step it turns the state into the
// reasoning context, makes the controller's "reasoning" step call and turns
// the answer into the next action decision, a deferral to the merge node, or
// a failure-shaped update.

#include "agent/graph/graph_config.hpp"
#include "agent/graph/state.hpp"
#include "agent/tool_dispatcher_protocol.hpp"
#include "base/concurrency.hpp"

#include <optional>
#include <string>
#include <vector>

namespace agent::graph::nodes {

// The node's update and the goal texts that travel beside it: the state
// declares no goal key, so the caller takes them from here.
struct ReasoningResult {
  AgentState update;
  // The decision's goal, for the action predictor's decision (decide_action form).
  std::optional<std::string> reasoning_current_goal;
  // The goal the step reports without a decision (host-tool and deferral forms).
  std::optional<std::string> current_goal;
};

// Throws what `get_graph_config` throws; every later failure becomes an
// ERROR update (a refused call with the controller's codes, anything else as a
// reasoning failure). Cancellation is never caught.
ReasoningResult reasoning_node(const AgentState& state, const RunnableConfig& config, const base::CancelToken& token);

// The host-tool text of the context: the heading line, then one block per
// tool; empty when there are no tools.
std::string format_external_tools(const std::vector<ExternalToolSchema>& tools);
// "N tabs open:" and one line per tab when more than one tab is open; else empty.
std::string format_tab_list(const Json& tab_info);

}  // namespace agent::graph::nodes
