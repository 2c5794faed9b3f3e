#pragma once
// The agent graph: its nodes by name, plain and conditional edges, and the
// reasoning subgraph in which action prediction and page observation run side
// by side before their merge. The topology is fixed here; the functions behind
// the names are the host's to give, so that the assembly does not depend on
// every node module.

#include "agent/graph/graph_config.hpp"
#include "agent/graph/state.hpp"
#include "base/graph.hpp"

namespace agent::graph {

using AgentGraph = base::graph::CompiledGraph<AgentState, RunnableConfig>;
using AgentCheckpointer = base::graph::Checkpointer<AgentState>;
using AgentNodeFn = base::graph::StateGraph<AgentState, RunnableConfig>::NodeFn;

// The node functions behind the graph's names. Each must be set, except
// `evaluation` when assertions are off. The fan-out node "init_dispatch" and
// the routing functions belong to the assembly.
struct AgentNodes {
  AgentNodeFn screenshot;
  AgentNodeFn checkpoint_manager;
  AgentNodeFn vision;
  AgentNodeFn action;
  AgentNodeFn dom_action;
  AgentNodeFn pre_vision_screenshot;
  AgentNodeFn analyzer;
  AgentNodeFn external_tool;
  AgentNodeFn investigation;
  AgentNodeFn evaluation;
  AgentNodeFn navigate;
  AgentNodeFn cm_init_parallel;
  AgentNodeFn cm_init;
  AgentNodeFn summary;
  // The reasoning subgraph.
  AgentNodeFn action_predictor;
  AgentNodeFn page_manager;
  AgentNodeFn merge;
};

// The reasoning subgraph: "action_predictor" and "page_manager" from START in
// one graph step, then "merge", then END. Run as the parent's node
// "reasoning", it hands its whole final state back as one update.
AgentGraph build_reasoning_subgraph(const AgentNodes& nodes);

// A new parent graph with a new reasoning subgraph. With `enable_assertions`
// the node "evaluation" exists and "checkpoint_manager" routes to it when a
// request is ready; without, "checkpoint_manager" always goes to "reasoning".
// The graph files the state of every step under the run's thread id with
// `checkpointer`, used as given, or without one with a new in-memory
// `MemorySaver` of its own; the reasoning subgraph files nothing itself.
// Throws base::graph::GraphStructureError when a needed node function is unset.
AgentGraph create_browser_agent_graph(const AgentNodes& nodes, bool enable_assertions = true,
                                      std::shared_ptr<AgentCheckpointer> checkpointer = nullptr);

// One run from START to END with the run configuration's step budget. Throws
// base::graph::GraphRecursionError when the budget runs out, base::Cancelled
// when the token fires.
AgentState invoke_agent_graph(const AgentGraph& graph, const AgentState& initial, const RunnableConfig& config,
                              const base::CancelToken& token = {});

}  // namespace agent::graph
