/*
 * Wires the agent's control flow: a run starts up, takes a screenshot, passes the checkpoint
 * manager and the reasoning subgraph, acts, and loops back to the screenshot until a router
 * answers "end". Routing functions return labels, and the map beside each one turns labels into
 * node names. The two can differ: "reasoning" after a screenshot leads to "checkpoint_manager"
 * first. Changing a label therefore means changing both the router and its map.
 */
#include "agent/graph/builder.hpp"

#include "agent/graph/nodes/init_dispatch.hpp"
#include "agent/graph/nodes/router.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <string>

namespace agent::graph {

namespace {

using Graph = base::graph::StateGraph<AgentState, RunnableConfig>;

// Refuses an unset function while the graph is being assembled and names the node, so the gap does
// not wait for a run to reach it.
void add(Graph& g, const std::string& name, const AgentNodeFn& fn) {
  if (!fn) throw base::graph::GraphStructureError("node '" + name + "' has no function");
  g.add_node(name, fn);
}

}  // namespace

// Both edges from START put the two nodes into the same graph step, and both edges into "merge"
// let it work with the results of the pair.
AgentGraph build_reasoning_subgraph(const AgentNodes& nodes) {
  Graph g(agent_state_schema());
  add(g, "action_predictor", nodes.action_predictor);
  add(g, "page_manager", nodes.page_manager);
  add(g, "merge", nodes.merge);
  g.add_edge(base::graph::START, "action_predictor");
  g.add_edge(base::graph::START, "page_manager");
  g.add_edge("action_predictor", "merge");
  g.add_edge("page_manager", "merge");
  g.add_edge("merge", base::graph::END);
  return g.compile();
}

AgentGraph create_browser_agent_graph(const AgentNodes& nodes, bool enable_assertions,
                                      std::shared_ptr<AgentCheckpointer> checkpointer) {
  using base::graph::END;
  using base::graph::START;
  namespace r = agent::graph::nodes;

  // Built first, so an unset function of the subgraph is reported before any of the parent's nodes
  // are looked at.
  AgentGraph reasoning = build_reasoning_subgraph(nodes);
  Graph g(agent_state_schema());
  add(g, "screenshot", nodes.screenshot);
  add(g, "checkpoint_manager", nodes.checkpoint_manager);
  g.add_node("reasoning", reasoning);
  add(g, "vision", nodes.vision);
  add(g, "action", nodes.action);
  add(g, "dom_action", nodes.dom_action);
  add(g, "pre_vision_screenshot", nodes.pre_vision_screenshot);
  add(g, "analyzer", nodes.analyzer);
  add(g, "external_tool", nodes.external_tool);
  add(g, "investigation", nodes.investigation);
  // With assertions off this function is not examined and may be unset. The same flag has to guard
  // each edge that names "evaluation", or an edge would refer to a node that was never added.
  if (enable_assertions) add(g, "evaluation", nodes.evaluation);
  // The wrapper only adapts the signature: init_dispatch_node takes no cancel token.
  g.add_node("init_dispatch", AgentNodeFn([](const AgentState& s, const RunnableConfig& c, const base::CancelToken&) {
               return r::init_dispatch_node(s, c);
             }));
  add(g, "navigate", nodes.navigate);
  add(g, "cm_init_parallel", nodes.cm_init_parallel);
  add(g, "cm_init", nodes.cm_init);

  g.add_conditional_edges(START, r::route_start, {{"init_dispatch", "init_dispatch"}, {"cm_init", "cm_init"}});
  // Two separate edges into "screenshot": the engine runs it once, in the
  // graph step after both start-up branches have finished.
  g.add_edge("init_dispatch", "navigate");
  // Together with the edge to "navigate" this is the fan-out: page loading and planning start in
  // the same step. The "cm_init" route has no such partner and goes to the screenshot alone.
  g.add_edge("init_dispatch", "cm_init_parallel");
  g.add_edge("navigate", "screenshot");
  g.add_edge("cm_init_parallel", "screenshot");
  g.add_edge("cm_init", "screenshot");

  // "end" is declared though the router never chooses it: every run ends
  // through "summary".
  g.add_conditional_edges("screenshot", r::route_after_screenshot,
                          {{"summary", "summary"}, {"reasoning", "checkpoint_manager"}, {"end", END}});
  if (enable_assertions) {
    g.add_conditional_edges("checkpoint_manager", r::route_after_cm,
                            {{"evaluation", "evaluation"}, {"reasoning", "reasoning"}});
  } else {
    // With a single possible successor a plain edge is enough, and route_after_cm is not
    // consulted.
    g.add_edge("checkpoint_manager", "reasoning");
  }

  // Labels equal node names here except "end", which goes to "summary" so that the closing node
  // still runs before END.
  std::map<std::string, std::string> merge_routing_map{
      {"end", "summary"},        {"screenshot", "screenshot"}, {"dom_action", "dom_action"},
      {"vision", "vision"},      {"action", "action"},         {"analyzer", "analyzer"},
      {"external_tool", "external_tool"}, {"investigation", "investigation"},
  };
  g.add_conditional_edges("reasoning", r::route_after_merge, std::move(merge_routing_map));

  // The label "vision" takes the longer path: pre_vision_screenshot, then vision, then action. The
  // label "action" skips the first two, and "should_continue" starts the next round with a new
  // screenshot.
  g.add_conditional_edges("dom_action", r::route_after_dom_action,
                          {{"should_continue", "screenshot"}, {"vision", "pre_vision_screenshot"}, {"action", "action"}});
  g.add_edge("pre_vision_screenshot", "vision");
  g.add_edge("vision", "action");
  // Shared by the nodes after which a run may stop. The analyzer is not among them: its plain edge
  // leads back to the screenshot, where route_after_screenshot can still end the run.
  const std::map<std::string, std::string> continue_map{{"screenshot", "screenshot"}, {"end", "summary"}};
  g.add_conditional_edges("action", r::should_continue, continue_map);
  if (enable_assertions) g.add_conditional_edges("evaluation", r::route_after_evaluation, continue_map);
  g.add_edge("analyzer", "screenshot");
  g.add_conditional_edges("external_tool", r::should_continue, continue_map);
  g.add_conditional_edges("investigation", r::should_continue, continue_map);

  add(g, "summary", nodes.summary);
  g.add_edge("summary", END);
  if (!checkpointer) checkpointer = std::make_shared<base::graph::MemorySaver<AgentState>>();
  return g.compile(std::move(checkpointer));
}

// Narrows the step budget to the engine's int before starting. With a 32-bit int, 3,000,000,000
// becomes 2,147,483,647, where a bare cast would give -1,294,967,296.
AgentState invoke_agent_graph(const AgentGraph& graph, const AgentState& initial, const RunnableConfig& config,
                              const base::CancelToken& token) {
  base::graph::InvokeOptions options;
  // The budget is a host's integer of any size; one beyond the engine's
  // counter is no limit in practice, not a wrapped one.
  options.recursion_limit = static_cast<int>(std::clamp<std::int64_t>(
      config.recursion_limit, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  options.token = token;
  return graph.invoke(start_state(initial), config, options);
}

}  // namespace agent::graph
