/*
 * Builds small state graphs, runs them and checks the merged state, the order of steps and the
 * errors. A test takes its keys from schema(), adds nodes that return partial updates, links them
 * with fixed or conditional edges, then compiles and invokes. After a superstep the updates are
 * merged key by key: trail grows, credits add up, count and status are replaced. The trail shows
 * which nodes ran and in what order, while on_step reports the supersteps. The checkpoint tests
 * also name a thread in the run configuration, under which a MemorySaver files the states.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/graph.hpp"

using namespace std::chrono_literals;
using base::CancelToken;
using base::graph::END;
using base::graph::InvokeOptions;
using base::graph::Schema;
using base::graph::Slot;
using base::graph::START;
using base::graph::StateGraph;

namespace {

// Serves both as the full state and as a node's update. A slot is absent, null or holds a value,
// and a default State has only absent slots, so returning one changes nothing.
struct State {
  Slot<int> count;
  Slot<std::string> status;
  Slot<std::vector<std::string>> trail;  // appended to by every node
  Slot<int> credits;                      // summed
};

struct Config {
  int step_size = 1;
};

// Reducer for trail: keeps the current entries first and adds the update's behind them. An absent
// side counts as an empty list, so ["a"] with an absent update stays ["a"].
Slot<std::vector<std::string>> append(const Slot<std::vector<std::string>>& cur,
                                      const Slot<std::vector<std::string>>& upd) {
  std::vector<std::string> out = cur.has_value() ? cur.value() : std::vector<std::string>{};
  if (upd.has_value()) out.insert(out.end(), upd.value().begin(), upd.value().end());
  return out;
}

// Reducer for credits, with an absent side counting as 0. Two branches that write 5 each give 0 +
// 5 = 5, then 5 + 5 = 10.
Slot<int> sum(const Slot<int>& cur, const Slot<int>& upd) { return cur.value_or(0) + upd.value_or(0); }

Schema<State> schema() {
  Schema<State> s;
  // The first two keys name no reducer, so a write replaces the old value. The other two are
  // folded with the functions above.
  s.key("count", &State::count)
      .key("status", &State::status)
      .key("trail", &State::trail, base::graph::Reducer<std::vector<std::string>>(append))
      .key("credits", &State::credits, base::graph::Reducer<int>(sum));
  return s;
}

// An update that touches trail alone and leaves a mark that the node ran. Callers add further
// slots where they need them.
State visit(const std::string& name) {
  State u;
  u.trail = std::vector<std::string>{name};
  return u;
}

TEST(Graph, LoopsThroughAConditionalEdgeUntilItRoutesToEnd) {
  StateGraph<State, Config> g(schema());
  g.add_node("inc", [](const State& s, const Config& c) {
    State u = visit("inc");
    u.count = s.count.value_or(0) + c.step_size;
    return u;
  });
  g.add_edge(START, "inc");
  // The router runs on the state that already includes inc's update, so value() is present here.
  // Counts 1 and 2 give "again" and lead back to inc; count 3 gives "done", which the map turns
  // into END.
  g.add_conditional_edges("inc", [](const State& s) { return s.count.value() >= 3 ? "done" : "again"; },
                          {{"done", END}, {"again", "inc"}});
  State out = g.compile().invoke(State{}, Config{});
  EXPECT_EQ(out.count.value(), 3);
  EXPECT_EQ(out.trail.value(), (std::vector<std::string>{"inc", "inc", "inc"}));
}

TEST(Graph, FanOutRunsBranchesTogetherAndTheJoinOnce) {
  // Each branch waits for the other: the superstep only finishes when both
  // are really in flight at the same time.
  std::latch both(2);
  std::atomic<int> joins{0};
  auto branch = [&](const std::string& name) {
    // The name is captured by copy because the parameter is gone once branch() returns, while the
    // latch and the state around it outlive the run.
    return [&, name](const State&, const Config&) {
      // Run one after the other, the first branch would wait here forever, so a loss of
      // parallelism shows as a hang and not as a failed check.
      both.arrive_and_wait();
      State u = visit(name);
      u.credits = 5;
      return u;
    };
  };
  StateGraph<State, Config> g(schema());
  g.add_node("left", branch("left")).add_node("right", branch("right"));
  g.add_node("join", [&](const State&, const Config&) {
    // Two edges lead here from the same superstep, yet they must trigger a single run.
    ++joins;
    return visit("join");
  });
  g.add_edge(START, "left").add_edge(START, "right").add_edge("left", "join").add_edge("right", "join");
  g.add_edge("join", END);
  std::vector<std::vector<std::string>> steps;
  InvokeOptions o;
  o.on_step = [&](int, const std::vector<std::string>& nodes) { steps.push_back(nodes); };
  State out = g.compile().invoke(State{}, Config{}, o);
  EXPECT_EQ(joins.load(), 1);
  EXPECT_EQ(out.credits.value(), 10);  // both writes reach the reducer
  EXPECT_EQ(out.trail.value(), (std::vector<std::string>{"left", "right", "join"}));  // name order
  // The branches form the first superstep and the join the second; reaching END does not count as
  // one.
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0], (std::vector<std::string>{"left", "right"}));
}

TEST(Graph, TwoWritesOfAPlainKeyInOneStepKeepTheLastByNodeName) {
  StateGraph<State, Config> g(schema());
  // The nodes are added in reverse name order. If the order of adding decided, "a_first" would be
  // the last write, so the expected "b_second" shows that the name decides.
  for (const char* name : {"b_second", "a_first"}) {
    g.add_node(name, [name](const State&, const Config&) {
      State u;
      u.status = std::string(name);
      return u;
    });
    g.add_edge(START, name).add_edge(name, END);
  }
  EXPECT_EQ(g.compile().invoke(State{}, Config{}).status.value(), "b_second");
}

TEST(Graph, AbsentLeavesAKeyAndNullOverwritesIt) {
  StateGraph<State, Config> g(schema());
  g.add_node("keep", [](const State&, const Config&) { return State{}; });
  g.add_node("clear", [](const State&, const Config&) {
    State u;
    // Null is a written value, unlike an absent slot, so it replaces "running".
    u.status = nullptr;
    return u;
  });
  g.add_edge(START, "keep").add_edge("keep", "clear").add_edge("clear", END);
  State in;
  in.status = std::string("running");
  in.count = 7;
  State out = g.compile().invoke(in, Config{});
  EXPECT_TRUE(out.status.is_null());
  // Neither node wrote count, so the input value comes through both supersteps.
  EXPECT_EQ(out.count.value(), 7);
}

TEST(Graph, ParallelRoutersSeeOnlyTheirOwnNodesUpdate) {
  StateGraph<State, Config> g(schema());
  std::string seen_by_router;
  g.add_node("writer", [](const State&, const Config&) {
    State u;
    u.status = std::string("written");
    return u;
  });
  g.add_node("router_node", [](const State&, const Config&) { return State{}; });
  g.add_edge(START, "writer").add_edge(START, "router_node").add_edge("writer", END);
  g.add_conditional_edges("router_node", [&](const State& s) {
    // The writer runs in the same superstep, but its update must not be visible to this router.
    // The fallback text shows that status was still absent here, although the final state has it.
    seen_by_router = s.status.value_or("<none>");
    return std::string("end");
  }, {{"end", END}});
  State out = g.compile().invoke(State{}, Config{});
  EXPECT_EQ(seen_by_router, "<none>");
  EXPECT_EQ(out.status.value(), "written");
}

TEST(Graph, SubgraphHandsBackItsWholeFinalState) {
  StateGraph<State, Config> inner(schema());
  inner.add_node("a", [](const State&, const Config&) {
    State u = visit("inner");
    u.count = 41;
    return u;
  });
  inner.add_edge(START, "a").add_edge("a", END);
  auto sub = inner.compile();

  StateGraph<State, Config> outer(schema());
  // A compiled graph is used directly as a node; it shares the State and Config types with the
  // outer graph.
  outer.add_node("sub", sub);
  outer.add_node("after", [](const State& s, const Config&) {
    State u;
    // The subgraph's count of 41 must already be merged when this node runs, which gives 42.
    u.count = s.count.value() + 1;
    return u;
  });
  outer.add_edge(START, "sub").add_edge("sub", "after").add_edge("after", END);
  State in;
  in.trail = std::vector<std::string>{"outer"};
  State out = outer.compile().invoke(in, Config{});
  EXPECT_EQ(out.count.value(), 42);
  // The subgraph's final trail (inherited "outer" plus "inner") comes back
  // through the reducer as one update: a pass-through the reducer sees again.
  EXPECT_EQ(out.trail.value(), (std::vector<std::string>{"outer", "outer", "inner"}));
}

TEST(Graph, RecursionLimitRaisesItsOwnError) {
  StateGraph<State, Config> g(schema());
  g.add_node("spin", [](const State&, const Config&) { return State{}; });
  // The only edge out of spin leads back to it, so nothing but the limit can end the run.
  g.add_edge(START, "spin").add_edge("spin", "spin");
  InvokeOptions o;
  o.recursion_limit = 10;
  int steps = 0;
  o.on_step = [&](int, const auto&) { ++steps; };
  EXPECT_THROW(g.compile().invoke(State{}, Config{}, o), base::graph::GraphRecursionError);
  // With a limit of 10, ten supersteps are reported before the error.
  EXPECT_EQ(steps, 10);
}

TEST(Graph, StructureErrorsAreReported) {
  {
    StateGraph<State, Config> g(schema());
    g.add_node("a", [](const State&, const Config&) { return State{}; });
    // An edge may name a node that is not there yet; the check waits until compile().
    g.add_edge(START, "a").add_edge("a", "missing");
    EXPECT_THROW(g.compile(), base::graph::GraphStructureError);
  }
  {
    StateGraph<State, Config> g(schema());
    g.add_node("a", [](const State&, const Config&) { return State{}; });
    EXPECT_THROW(g.compile(), base::graph::GraphStructureError);  // no entry edge
    // A duplicate name, in contrast, is refused at the moment it is added.
    EXPECT_THROW(g.add_node("a", [](const State&, const Config&) { return State{}; }),
                 base::graph::GraphStructureError);
  }
  {
    StateGraph<State, Config> g(schema());
    g.add_node("a", [](const State&, const Config&) { return State{}; });
    g.add_edge(START, "a");
    // The label becomes known only when the router runs, so the edges alone cannot reveal that it
    // has no target.
    g.add_conditional_edges("a", [](const State&) { return std::string("unmapped"); }, {{"x", END}});
    EXPECT_THROW(g.compile().invoke(State{}, Config{}), base::graph::GraphStructureError);
  }
}

TEST(Graph, CancellationStopsABlockedNodeAndPassesThrough) {
  StateGraph<State, Config> g(schema());
  // Naming NodeFn explicitly picks the node form that also receives the cancel token, which the
  // sleep needs to be woken early.
  g.add_node("wait", StateGraph<State, Config>::NodeFn([](const State&, const Config&, const CancelToken& t) {
               base::sleep_for(10s, t);
               return State{};
             }));
  g.add_node("quick", [](const State&, const Config&) { return State{}; });
  g.add_edge(START, "wait").add_edge(START, "quick").add_edge("wait", END).add_edge("quick", END);
  InvokeOptions o;
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    o.token.cancel();
  });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_THROW(g.compile().invoke(State{}, Config{}, o), base::Cancelled);
  // The thread holds a reference to the options and must end before they go out of scope.
  canceller.join();
  // Far below the 10 s sleep, so passing means the sleep was interrupted.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

TEST(Graph, AFailingBranchCancelsItsSibling) {
  StateGraph<State, Config> g(schema());
  std::atomic<bool> sibling_cancelled{false};
  // The return type is spelled out because a body that only throws would be deduced as void.
  g.add_node("boom", [](const State&, const Config&) -> State { throw std::runtime_error("boom"); });
  g.add_node("slow", StateGraph<State, Config>::NodeFn([&](const State&, const Config&, const CancelToken& t) {
               try {
                 base::sleep_for(10s, t);
               } catch (const base::Cancelled&) {
                 sibling_cancelled = true;
                 // Thrown on so that the node ends as cancelled and does not deliver an update.
                 // The caller must still receive the error of the branch that failed first.
                 throw;
               }
               return State{};
             }));
  g.add_edge(START, "boom").add_edge(START, "slow").add_edge("boom", END).add_edge("slow", END);
  EXPECT_THROW(g.compile().invoke(State{}, Config{}), std::runtime_error);
  // The flag is set on the sibling's path, so invoke() has to wait for that branch before it
  // throws.
  EXPECT_TRUE(sibling_cancelled.load());
}

// A run configuration that names its thread, as a checkpointed graph needs.
struct ThreadConfig {
  std::string thread;
  std::string thread_id() const { return thread; }
};

TEST(Graph, CheckpointerFilesTheStateOfEverySuperstepUnderTheRunsThread) {
  StateGraph<State, ThreadConfig> g(schema());
  g.add_node("inc", [](const State& s, const ThreadConfig&) {
    State u = visit("inc");
    u.count = s.count.value_or(0) + 1;
    return u;
  });
  g.add_node("left", [](const State&, const ThreadConfig&) { return visit("left"); });
  g.add_node("right", [](const State&, const ThreadConfig&) { return visit("right"); });
  // No edge leaves right, so that branch ends there while left carries the run on to inc.
  g.add_edge(START, "left").add_edge(START, "right").add_edge("left", "inc");
  g.add_conditional_edges("inc", [](const State& s) { return s.count.value() >= 3 ? "done" : "again"; },
                          {{"done", END}, {"again", "inc"}});
  auto saver = std::make_shared<base::graph::MemorySaver<State>>();
  const auto graph = g.compile(saver);
  EXPECT_EQ(graph.checkpointer(), saver);

  // Two runs at the same time on one saver, each under its own thread.
  struct Run {
    std::string thread;
    int start;
    std::vector<std::vector<std::string>> steps;
    State out;
  };
  // Different starting counts make the histories differ in length: a counts 1, 2, 3 and b counts
  // 2, 3. States filed under the wrong thread would therefore be noticed.
  Run a{"a", 0, {}, {}}, b{"b", 1, {}, {}};
  auto run = [&](Run& r) {
    InvokeOptions o;
    o.on_step = [&](int, const std::vector<std::string>& nodes) { r.steps.push_back(nodes); };
    State in;
    in.count = r.start;
    // Both threads invoke the same const graph; what separates the runs is the thread name in the
    // configuration.
    r.out = graph.invoke(in, ThreadConfig{r.thread}, o);
  };
  std::thread ta([&] { run(a); }), tb([&] { run(b); });
  ta.join();
  tb.join();

  for (const Run* r : {&a, &b}) {
    const auto snapshots = saver->list(r->thread);
    ASSERT_EQ(snapshots.size(), r->steps.size()) << r->thread;
    std::vector<std::string> trail;
    for (size_t i = 0; i < snapshots.size(); ++i) {
      // Steps are numbered from 1 and listed oldest first.
      EXPECT_EQ(snapshots[i].step, static_cast<int>(i) + 1);
      EXPECT_EQ(snapshots[i].nodes, r->steps[i]);
      // Each snapshot is the state after its own step, not a later one.
      for (const auto& n : snapshots[i].nodes) trail.push_back(n);
      EXPECT_EQ(snapshots[i].state.trail.value(), trail) << r->thread << " step " << i + 1;
    }
    ASSERT_TRUE(saver->latest(r->thread).has_value());
    // The last filed state matches what the run returned, so the final superstep is saved too.
    EXPECT_EQ(saver->latest(r->thread)->state.count, r->out.count);
  }
  EXPECT_EQ(a.steps.size(), 4u);  // left and right, then inc three times
  EXPECT_EQ(b.steps.size(), 3u);
  EXPECT_EQ(saver->list("a").back().state.count.value(), 3);
  // A thread that never ran gives an empty answer and not an error.
  EXPECT_FALSE(saver->latest("c").has_value());
  EXPECT_TRUE(saver->list("c").empty());
}

TEST(Graph, WithoutACheckpointerNothingIsFiled) {
  StateGraph<State, ThreadConfig> g(schema());
  g.add_node("inc", [](const State&, const ThreadConfig&) { return visit("inc"); });
  g.add_edge(START, "inc").add_edge("inc", END);
  const auto graph = g.compile();
  EXPECT_EQ(graph.checkpointer(), nullptr);
  EXPECT_EQ(graph.invoke(State{}, ThreadConfig{"a"}).trail.value(), std::vector<std::string>{"inc"});
}

}  // namespace
