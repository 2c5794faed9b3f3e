/*
 * Ignores both arguments and returns a default AgentState, carrying no values over.
 */
#include "agent/graph/nodes/init_dispatch.hpp"

namespace agent::graph::nodes {

AgentState init_dispatch_node(const AgentState&, const RunnableConfig&) { return {}; }

}  // namespace agent::graph::nodes
