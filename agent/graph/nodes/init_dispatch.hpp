#pragma once
// The fan-out point of a run with a start URL: it changes nothing, and its two
// edges start the first navigation and the planning in one graph step.

#include "agent/graph/graph_config.hpp"
#include "agent/graph/state.hpp"

namespace agent::graph::nodes {

AgentState init_dispatch_node(const AgentState& state, const RunnableConfig& config);

}  // namespace agent::graph::nodes
