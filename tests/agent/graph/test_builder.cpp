/*
 * Runs the assembled agent graph with scripted nodes and checks which nodes it visits, in what
 * order and with what final state. Doubles supplies a function per node; a call notes the node's
 * name in a shared trace and returns the scripted update, and the routes then choose the next node
 * from the merged state. A table covers the routes, and single tests cover parallel branches,
 * filed snapshots, the step budget, cancellation and absent node functions. One test puts the real
 * reasoning node in front of a fake controller. Scripts and the hook must be set before a run,
 * since the nodes read them without a lock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/browser_protocol.hpp"
#include "agent/graph/builder.hpp"
#include "agent/graph/nodes/reasoning.hpp"
#include "agent/models/reasoning.hpp"
#include "agent/step_client.hpp"
#include "nodes/reasoning.pb.h"
#include "tests/fakes/controller/fake_controller.hpp"
#include "agent/graph/nodes/init_dispatch.hpp"
#include "agent/graph/nodes/router.hpp"
#include "base/concurrency.hpp"

using namespace agent::graph;
namespace r = agent::graph::nodes;

namespace {

// A meeting of two parties: each waits until the other has arrived, or gives
// up after a while. Two nodes that both meet it prove they were in flight at
// the same time; run one after the other, the first gives up.
class Meeting {
 public:
  bool meet(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    if (++arrived_ >= 2) {
      cv_.notify_all();
      return true;
    }
    // wait_for releases the lock while it waits, which is what lets the second party in, and the
    // predicate keeps a spurious wake-up from ending the wait early.
    return cv_.wait_for(lock, timeout, [&] { return arrived_ >= 2; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int arrived_ = 0;
};

// Test doubles for every node the assembly wires. Each records its name and
// answers what the test scripted for its n-th visit (the last answer repeats).
class Doubles {
 public:
  using Answer = std::function<AgentState(const AgentState&)>;

  // Replaces whatever was scripted for the node before. A node with no script, or with an empty
  // list, returns an empty update.
  void script(const std::string& node, std::vector<Answer> answers) { scripts_[node] = std::move(answers); }

  // The functions capture this, so the Doubles object must outlive each run of a graph built from
  // them. They also share one trace and one set of visit counts: two runs on the same object
  // continue the counting and do not start afresh.
  AgentNodes nodes() {
    AgentNodes n;
    auto make = [this](const std::string& name) {
      return AgentNodeFn([this, name](const AgentState& s, const RunnableConfig&, const base::CancelToken& t) {
        // Comes before the trace entry, so a node entered after cancellation leaves no trace.
        t.throw_if_cancelled();
        size_t visit;
        {
          // Held for the trace and the count only, and released before the hook runs. A hook may
          // wait for a node on another thread, and that node needs this lock to get as far as its
          // own hook.
          std::lock_guard lock(mutex_);
          trace_.push_back(name);
          visit = visits_[name]++;
        }
        if (hook) hook(name, t);
        auto it = scripts_.find(name);
        // An empty update leaves the state as it was, so an unscripted node influences the path
        // only by being visited.
        if (it == scripts_.end() || it->second.empty()) return AgentState{};
        const auto& answers = it->second;
        // visit counts from 0: with two answers, visit 5 takes index min(5, 1) = 1, the second
        // answer. The check for an empty list above is needed because size() - 1 would wrap round
        // to a huge index.
        return answers[std::min(visit, answers.size() - 1)](s);
      });
    };
    n.screenshot = make("screenshot");
    n.checkpoint_manager = make("checkpoint_manager");
    n.vision = make("vision");
    n.action = make("action");
    n.dom_action = make("dom_action");
    n.pre_vision_screenshot = make("pre_vision_screenshot");
    n.analyzer = make("analyzer");
    n.external_tool = make("external_tool");
    n.investigation = make("investigation");
    n.evaluation = make("evaluation");
    n.navigate = make("navigate");
    n.cm_init_parallel = make("cm_init_parallel");
    n.cm_init = make("cm_init");
    n.summary = make("summary");
    n.action_predictor = make("action_predictor");
    n.page_manager = make("page_manager");
    n.merge = make("merge");
    return n;
  }

  std::vector<std::string> trace() {
    std::lock_guard lock(mutex_);
    return trace_;
  }

  // Runs inside every node before its answer, on the node's thread.
  std::function<void(const std::string&, const base::CancelToken&)> hook;

 private:
  // Not guarded by the mutex: it is filled before a run and only read during it.
  std::map<std::string, std::vector<Answer>> scripts_;
  // Guards trace_ and visits_, which nodes of parallel branches write at the same time.
  std::mutex mutex_;
  std::vector<std::string> trace_;
  std::map<std::string, size_t> visits_;
};

// Sets just the key that picks the route after merge. An update touches only the keys it holds, so
// the rest of the state passes through.
Doubles::Answer decide(std::string merge_decision) {
  return [merge_decision](const AgentState&) {
    AgentState u;
    u.merge_decision = merge_decision;
    return u;
  };
}
Doubles::Answer set_status(AgentStatus status) {
  return [status](const AgentState&) {
    AgentState u;
    u.status = status;
    return u;
  };
}
// Credits from several nodes add up instead of replacing each other, unlike a status or a message.
Doubles::Answer credits(double c) {
  return [c](const AgentState&) {
    AgentState u;
    u.credits_consumed = c;
    return u;
  };
}

// An absent start URL and an empty one lead to planning alone through cm_init; a filled one starts
// navigate and cm_init_parallel side by side.
AgentState initial(std::optional<std::string> start_url) {
  AgentState s = create_initial_state("open the page", {.start_url = std::move(start_url)});
  return s;
}

// The emplace creates the configurable map, which must exist before a test can store a thread id
// in it. The default limit lies far above what the paths here need; the tests of the step budget
// pass their own.
RunnableConfig config(std::int64_t limit = 1000) {
  RunnableConfig c;
  c.configurable.emplace();
  c.recursion_limit = limit;
  return c;
}

using Trace = std::vector<std::string>;

// The two start-up branches run in one step in either order; the trace puts
// them in name order so paths compare as plain lists.
Trace normalised(Trace t) {
  // Looking at neighbours is enough, because the two parallel nodes stand next to each other in
  // the trace with no other node between them. Writing i + 1 < size() also keeps the loop out of
  // an empty trace, where size() - 1 would wrap round.
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    if ((t[i] == "navigate" && t[i + 1] == "cm_init_parallel") ||
        (t[i] == "page_manager" && t[i + 1] == "action_predictor")) {
      std::swap(t[i], t[i + 1]);
    }
  }
  return t;
}

// Already in the order that normalised produces. merge stands last because it waits for both
// branches.
const Trace kReasoning{"action_predictor", "page_manager", "merge"};

Trace concat(std::initializer_list<Trace> parts) {
  Trace out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(AgentGraph, StartUrlRunsNavigationBesidePlanningAndObservationBesidePrediction) {
  Doubles d;
  Meeting startup, reasoning;
  bool startup_met = false, reasoning_met = false;
  std::mutex m;
  d.hook = [&](const std::string& name, const base::CancelToken&) {
    if (name == "navigate" || name == "cm_init_parallel") {
      bool ok = startup.meet();
      // The hook runs on the threads of both branches, so the shared flag needs a lock. It is
      // taken only after meet returns: a branch that held it while waiting would keep the other
      // from arriving once that one needed the lock.
      std::lock_guard lock(m);
      startup_met = startup_met || ok;
    }
    if (name == "action_predictor" || name == "page_manager") {
      bool ok = reasoning.meet();
      std::lock_guard lock(m);
      reasoning_met = reasoning_met || ok;
    }
  };
  d.script("merge", {decide("consensus_complete")});
  // The four amounts differ, so that a lost or doubled one shows in the sum: 1.0 + 2.0 + 0.5 +
  // 0.25 is 3.75, while counting 0.5 twice would give 4.25.
  d.script("navigate", {credits(1.0)});
  d.script("cm_init_parallel", {credits(2.0)});
  d.script("action_predictor", {credits(0.5)});
  d.script("page_manager", {credits(0.25)});
  AgentState out = invoke_agent_graph(create_browser_agent_graph(d.nodes()), initial("https://shop.test/"), config());

  EXPECT_TRUE(startup_met);
  EXPECT_TRUE(reasoning_met);
  EXPECT_EQ(normalised(d.trace()),
            concat({{"cm_init_parallel", "navigate", "screenshot", "checkpoint_manager"}, kReasoning, {"summary"}}));
  // The subgraph hands back the credits it inherited; they count once.
  EXPECT_DOUBLE_EQ(out.credits_consumed.value(), 3.75);
  EXPECT_EQ(out.merge_decision.value(), "consensus_complete");
}


// Success leads on to the next step. Failure leads to the fallback through pre_vision_screenshot,
// vision and action, and so does a state that holds no result at all.
Doubles::Answer dom_result(bool success) {
  return [success](const AgentState&) {
    AgentState u;
    u.dom_action_result = ActionResult{.success = success, .action_type = ActionType::CLICK};
    return u;
  };
}
// After the merge decision "ap_tool_call" the tool's name picks the node: "flag_suspected_bug"
// goes to investigation and "query_table" to external_tool. A decision without a tool call goes to
// external_tool too.
Doubles::Answer tool_call(std::string name) {
  return [name](const AgentState&) {
    AgentState u;
    APDecision ap;
    ap.action_type = ActionType::TOOL_CALL;
    ap.tool_call = ToolCallRequest{.tool_name = name};
    u.ap_decision = ap;
    return u;
  };
}
// With assertions enabled, a request in the state sends the run from checkpoint_manager straight
// to evaluation, past the reasoning nodes.
Doubles::Answer assertion_ready() {
  return [](const AgentState&) {
    AgentState u;
    u.assertion_request = AssertionRequest{.checkpoint_id = "cp_1", .claim = "the cart shows one item"};
    return u;
  };
}

// Uses a different state key from the assertion, but takes the same route to evaluation.
Doubles::Answer if_else_ready() {
  return [](const AgentState&) {
    AgentState u;
    u.evaluation_request = EvaluationRequest{IfElseRequest{.checkpoint_id = "cp_2"}};
    return u;
  };
}
// Assigning nullptr writes an explicit null to both keys, whereas an empty update would leave them
// as they were. Without this answer the first request would still stand at the next visit of
// checkpoint_manager and lead to evaluation again, without end.
Doubles::Answer requests_cleared() {
  return [](const AgentState&) {
    AgentState u;
    u.assertion_request = nullptr;
    u.evaluation_request = nullptr;
    return u;
  };
}
Doubles::Answer decision_without_tool() {
  return [](const AgentState&) {
    AgentState u;
    u.ap_decision = APDecision{.action_type = ActionType::TOOL_CALL};
    return u;
  };
}

struct PathCase {
  std::string name;
  std::optional<std::string> start_url;
  // When false, a request for an assertion or an evaluation is ignored and the run goes on to
  // reasoning.
  bool enable_assertions;
  // Nodes not named here return empty updates. The last answer in a list repeats, so a row whose
  // run loops has to end on an answer that leads to summary.
  std::map<std::string, std::vector<Doubles::Answer>> scripts;
  // Compared with the normalised trace, so parallel nodes are written in name order. init_dispatch
  // does not appear, since it is not one of the doubles.
  Trace expected;
  // Changes the created initial state before the run, for keys that a
  // created state always holds.
  std::function<void(AgentState&)> arrange = nullptr;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class AgentGraphPath : public testing::TestWithParam<PathCase> {};

TEST_P(AgentGraphPath, FollowsTheRoutes) {
  const PathCase& c = GetParam();
  Doubles d;
  for (const auto& [node, answers] : c.scripts) d.script(node, answers);
  AgentGraph g = create_browser_agent_graph(d.nodes(), c.enable_assertions);
  AgentState start = initial(c.start_url);
  // The default is an empty function, and calling one would throw std::bad_function_call.
  if (c.arrange) c.arrange(start);
  invoke_agent_graph(g, start, config());
  EXPECT_EQ(normalised(d.trace()), c.expected);
}

// The opening of a run without a usable start URL. Later steps of the same run begin at
// screenshot, since planning happens once, and use kStep.
const Trace kStart{"cm_init", "screenshot", "checkpoint_manager"};
const Trace kStep{"screenshot", "checkpoint_manager"};

// The row with seven merge decisions shows the routes in turn: vision then action, action alone,
// analyzer, external_tool, twice straight back to screenshot for ap_overruled and default_wait,
// and summary for an unknown decision. A terminal status takes effect only at certain points.
// After a failed vision the action still runs, and a failed analyzer or failed planning first
// passes through screenshot before summary. ASSERTION_ERROR does not stop the run after
// screenshot, but does after investigation.
INSTANTIATE_TEST_SUITE_P(
    AgentGraph, AgentGraphPath,
    testing::Values(
        PathCase{"no_start_url_plans_alone", std::nullopt, true, {{"merge", {decide("pm_blocker")}}},
                 concat({kStart, kReasoning, {"summary"}})},
        PathCase{"empty_start_url_plans_alone", "", true, {{"merge", {decide("pm_stuck")}}},
                 concat({kStart, kReasoning, {"summary"}})},
        PathCase{"absent_start_url_plans_alone", "https://shop.test/", true, {{"merge", {decide("pm_stuck")}}},
                 concat({kStart, kReasoning, {"summary"}}), [](AgentState& s) { s.start_url.reset(); }},
        PathCase{"absent_merge_decision_ends_the_run_in_summary", std::nullopt, true, {},
                 concat({kStart, kReasoning, {"summary"}}), [](AgentState& s) { s.merge_decision.reset(); }},
        PathCase{"absent_status_continues_after_an_action",
                 std::nullopt,
                 true,
                 {{"merge", {decide("ap_direct"), decide("consensus_complete")}}},
                 concat({kStart, kReasoning, {"action"}, kStep, kReasoning, {"summary"}}),
                 [](AgentState& s) { s.status.reset(); }},
        PathCase{"absent_status_continues_after_an_evaluation",
                 std::nullopt,
                 true,
                 {{"checkpoint_manager", {assertion_ready(), requests_cleared()}},
                  {"merge", {decide("consensus_complete")}}},
                 concat({kStart, {"evaluation"}, kStep, kReasoning, {"summary"}}),
                 [](AgentState& s) { s.status.reset(); }},
        PathCase{"tool_call_decision_without_a_tool_goes_to_the_external_tool_node",
                 std::nullopt,
                 true,
                 {{"merge", {decide("ap_tool_call")}},
                  {"action_predictor", {decision_without_tool()}},
                  {"external_tool", {set_status(AgentStatus::ERROR)}}},
                 concat({kStart, kReasoning, {"external_tool", "summary"}})},
        PathCase{"ready_if_else_skips_reasoning_for_evaluation",
                 std::nullopt,
                 true,
                 {{"checkpoint_manager", {if_else_ready()}}, {"evaluation", {set_status(AgentStatus::ERROR)}}},
                 concat({kStart, {"evaluation", "summary"}})},
        PathCase{"without_assertions_an_if_else_request_is_ignored",
                 std::nullopt,
                 false,
                 {{"checkpoint_manager", {if_else_ready()}}, {"merge", {decide("consensus_complete")}}},
                 concat({kStart, kReasoning, {"summary"}})},
        PathCase{"failed_locator_action_falls_back_to_vision",
                 std::nullopt,
                 true,
                 {{"merge", {decide("ap_action"), decide("consensus_complete")}}, {"dom_action", {dom_result(false)}}},
                 concat({kStart, kReasoning, {"dom_action", "pre_vision_screenshot", "vision", "action"}, kStep,
                         kReasoning, {"summary"}})},
        PathCase{"missing_locator_result_falls_back_to_vision",
                 std::nullopt,
                 true,
                 {{"merge", {decide("ap_action")}}, {"action", {set_status(AgentStatus::ERROR)}}},
                 concat({kStart, kReasoning, {"dom_action", "pre_vision_screenshot", "vision", "action", "summary"}})},
        PathCase{"locator_action_that_worked_starts_the_next_step",
                 std::nullopt,
                 true,
                 {{"merge", {decide("ap_action"), decide("atomic_complete")}}, {"dom_action", {dom_result(true)}}},
                 concat({kStart, kReasoning, {"dom_action"}, kStep, kReasoning, {"summary"}})},
        PathCase{"each_acting_decision_reaches_its_node",
                 std::nullopt,
                 true,
                 {{"merge",
                   {decide("ap_vision"), decide("ap_direct"), decide("ap_analyze"), decide("ap_tool_call"),
                    decide("ap_overruled"), decide("default_wait"), decide("something_else")}}},
                 concat({kStart, kReasoning, {"vision", "action"}, kStep, kReasoning, {"action"}, kStep, kReasoning,
                         {"analyzer"}, kStep, kReasoning, {"external_tool"}, kStep, kReasoning, kStep, kReasoning,
                         kStep, kReasoning, {"summary"}})},
        PathCase{"flagged_defect_goes_to_investigation_which_may_stop_the_run",
                 std::nullopt,
                 true,
                 {{"merge", {decide("ap_tool_call")}},
                  {"action_predictor", {tool_call("flag_suspected_bug")}},
                  {"investigation", {set_status(AgentStatus::ASSERTION_ERROR)}}},
                 concat({kStart, kReasoning, {"investigation", "summary"}})},
        PathCase{"other_tool_goes_to_the_external_tool_node",
                 std::nullopt,
                 true,
                 {{"merge", {decide("ap_tool_call")}},
                  {"action_predictor", {tool_call("query_table")}},
                  {"external_tool", {set_status(AgentStatus::STUCK)}}},
                 concat({kStart, kReasoning, {"external_tool", "summary"}})},
        PathCase{"ready_assertion_skips_reasoning_for_evaluation",
                 std::nullopt,
                 true,
                 {{"checkpoint_manager", {assertion_ready()}}, {"evaluation", {set_status(AgentStatus::COMPLETE)}}},
                 concat({kStart, {"evaluation", "summary"}})},
        PathCase{"without_assertions_the_request_is_ignored",
                 std::nullopt,
                 false,
                 {{"checkpoint_manager", {assertion_ready()}}, {"merge", {decide("consensus_complete")}}},
                 concat({kStart, kReasoning, {"summary"}})},
        PathCase{"terminal_status_after_screenshot_goes_to_summary",
                 std::nullopt,
                 true,
                 {{"screenshot", {set_status(AgentStatus::COMPLETE)}}},
                 Trace{"cm_init", "screenshot", "summary"}},
        PathCase{"assertion_error_after_screenshot_still_reasons",
                 std::nullopt,
                 true,
                 {{"screenshot", {set_status(AgentStatus::ASSERTION_ERROR)}}, {"merge", {decide("pm_blocker")}}},
                 concat({kStart, kReasoning, {"summary"}})},
        PathCase{"failed_vision_still_runs_the_action_once",
                 std::nullopt,
                 true,
                 {{"merge", {decide("ap_vision")}}, {"vision", {set_status(AgentStatus::ERROR)}}},
                 concat({kStart, kReasoning, {"vision", "action", "summary"}})},
        PathCase{"failed_analysis_reaches_summary_through_screenshot",
                 std::nullopt,
                 true,
                 {{"merge", {decide("ap_analyze")}}, {"analyzer", {set_status(AgentStatus::ERROR)}}},
                 concat({kStart, kReasoning, {"analyzer", "screenshot", "summary"}})},
        PathCase{"failed_planning_reaches_summary_through_screenshot",
                 "https://shop.test/",
                 true,
                 {{"cm_init_parallel", {set_status(AgentStatus::ERROR)}}},
                 Trace{"cm_init_parallel", "navigate", "screenshot", "summary"}}),
    [](const auto& info) { return info.param.name; });

TEST(AgentGraph, BothStartUpBranchesFailingStillEndInSummary) {
  Doubles d;
  // Both branches write the same two keys in one step, and the message shows whose write was
  // applied last: "navigate" sorts after "cm_init_parallel".
  auto fail = [](std::string message) {
    return [message](const AgentState&) {
      AgentState u;
      u.status = AgentStatus::ERROR;
      u.error_message = message;
      return u;
    };
  };
  d.script("navigate", {fail("navigate failed")});
  d.script("cm_init_parallel", {fail("planning failed")});
  AgentState out = invoke_agent_graph(create_browser_agent_graph(d.nodes()), initial("https://a.test/"), config());
  EXPECT_EQ(out.status.value(), AgentStatus::ERROR);
  // Updates of one step apply in node-name order: the later name wins.
  EXPECT_EQ(out.error_message.value(), "navigate failed");
  EXPECT_EQ(d.trace().back(), "summary");
}

TEST(AgentGraph, EachGraphFilesEveryStepUnderTheRunsThreadInASaverOfItsOwn) {
  Doubles d;
  d.script("merge", {decide("consensus_complete")});
  d.script("navigate", {credits(1.0)});
  AgentGraph first = create_browser_agent_graph(d.nodes());
  AgentGraph second = create_browser_agent_graph(d.nodes());
  ASSERT_NE(first.checkpointer(), nullptr);
  ASSERT_NE(second.checkpointer(), nullptr);
  EXPECT_NE(first.checkpointer(), second.checkpointer());

  RunnableConfig c = config();
  // Snapshots are filed under this id, so at the end neither "default" in the same saver nor this
  // id in the second graph's saver may hold any.
  c.configurable->set("thread_id", std::string("child-2"));
  std::vector<std::vector<std::string>> steps;
  // Calls the graph directly further down, because the callback that collects the node names of
  // each step is handed over in these options.
  base::graph::InvokeOptions o;
  o.on_step = [&](int, const std::vector<std::string>& nodes) { steps.push_back(nodes); };
  AgentState out = first.invoke(start_state(initial("https://shop.test/")), c, o);

  const auto snapshots = first.checkpointer()->list("child-2");
  // Stops here on a mismatch, since the loop below uses one index for both lists.
  ASSERT_EQ(snapshots.size(), steps.size());
  for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(snapshots[i].nodes, steps[i]);
  // The reasoning subgraph is one step of the parent; its inner steps are not filed.
  EXPECT_EQ(steps.back(), std::vector<std::string>{"summary"});
  EXPECT_NE(snapshots.front().state.merge_decision, out.merge_decision);  // before the merge decided
  EXPECT_EQ(snapshots.back().state, out);
  EXPECT_TRUE(first.checkpointer()->list("default").empty());
  EXPECT_TRUE(second.checkpointer()->list("child-2").empty());
}

TEST(AgentGraph, ACheckpointerPassedInIsUsedAsIs) {
  Doubles d;
  d.script("merge", {decide("consensus_complete")});
  auto saver = std::make_shared<base::graph::MemorySaver<AgentState>>();
  AgentGraph g = create_browser_agent_graph(d.nodes(), true, saver);
  EXPECT_EQ(g.checkpointer(), saver);
  AgentState out = invoke_agent_graph(g, initial(std::nullopt), config());
  // A configuration without a thread id files under "default".
  ASSERT_TRUE(saver->latest("default").has_value());
  EXPECT_EQ(saver->latest("default")->state, out);
}

TEST(AgentGraph, StepBudgetOfTheRunConfigurationBoundsAnEndlessLoop) {
  Doubles d;
  // default_wait leads back to screenshot with no acting node between, so nothing but the step
  // budget ends this run.
  d.script("merge", {decide("default_wait")});
  AgentGraph g = create_browser_agent_graph(d.nodes());
  EXPECT_THROW(invoke_agent_graph(g, initial(std::nullopt), config(40)), base::graph::GraphRecursionError);
  // Each agent step is three graph steps (screenshot, checkpoint manager, reasoning).
  const Trace t = d.trace();
  // With init_dispatch and cm_init ahead of the loop, the screenshots fall on graph steps 3, 6 and
  // so on up to 39, which makes 13. The next would be step 42, beyond the limit of 40.
  EXPECT_EQ(std::count(t.begin(), t.end(), "screenshot"), 13);
}

TEST(AgentGraph, AStepBudgetBeyondThirtyTwoBitsIsNoBudgetOfZero) {
  Doubles d;
  d.script("merge", {decide("consensus_complete")});
  AgentGraph g = create_browser_agent_graph(d.nodes());
  // Cut down to 32 bits, these limits would become 0, 5 and 0. Even 5 is too few, since the path
  // takes six steps: init_dispatch, cm_init, screenshot, checkpoint_manager, reasoning and
  // summary.
  for (std::int64_t limit : {std::int64_t{1} << 32, (std::int64_t{1} << 32) + 5, std::int64_t{1} << 40}) {
    EXPECT_NO_THROW(invoke_agent_graph(g, initial(std::nullopt), config(limit))) << limit;
  }
  EXPECT_EQ(d.trace().back(), "summary");
}

TEST(AgentGraph, CancellationDuringReasoningReachesTheCaller) {
  Doubles d;
  base::CancelToken token;
  d.hook = [&](const std::string& name, const base::CancelToken& t) {
    if (name == "page_manager") {
      // Cancels the caller's token from inside a running node and then asks the token the node was
      // given, so the test also shows that the cancellation gets through to nodes of the reasoning
      // subgraph.
      token.cancel();
      t.throw_if_cancelled();
    }
  };
  d.script("merge", {decide("default_wait")});
  AgentGraph g = create_browser_agent_graph(d.nodes());
  EXPECT_THROW(invoke_agent_graph(g, initial(std::nullopt), config(), token), base::Cancelled);
  const Trace t = d.trace();
  // merge waits for both branches, so a page_manager that was cancelled must keep it from running
  // even once.
  EXPECT_EQ(std::count(t.begin(), t.end(), "merge"), 0);
}

// Gives a non-null pointer typed as T with no T behind it, for an argument that is only passed
// along. The aliasing constructor shares ownership of the int, so releasing the last pointer frees
// that int and runs no destructor of T. The result must never be dereferenced.
template <class T>
std::shared_ptr<T> opaque() {
  auto owner = std::make_shared<int>(0);
  return std::shared_ptr<T>(owner, reinterpret_cast<T*>(owner.get()));
}

// The real reasoning node and a page observation over the fake controller:
// both step calls take answers that meet, so the run only gets through when
// they are in flight at the same time.
TEST(AgentGraph, PredictionAndObservationMeetAtTheController) {
  test_fakes::FakeController fake;
  using test_fakes::Answer;
  // The name "reasoning-step" and the count 2 tie this answer to the one for page_observer below,
  // so both have to stay the same in the two scripts.
  fake.script("reasoning", "",
              Answer::step({{"decide_action", R"({"status":"complete","rationale":"done"})"}}, 0.5)
                  .meet("reasoning-step", 2, std::chrono::seconds(5)));
  fake.script("page_observer", "", Answer::step({}, 0.25).meet("reasoning-step", 2, std::chrono::seconds(5)));

  Doubles d;
  AgentNodes n = d.nodes();
  // The real node returns more than the graph takes; only its update is merged into the state.
  n.action_predictor = [](const AgentState& s, const RunnableConfig& c, const base::CancelToken& t) {
    return r::reasoning_node(s, c, t).update;
  };
  // Makes one step call with an empty context and passes on nothing but the credits, counting 0.0
  // if the answer names none. The client comes from the run configuration, the same way a real
  // node gets it.
  n.page_manager = [](const AgentState&, const RunnableConfig& c, const base::CancelToken& t) {
    GraphConfig gc = get_graph_config(c);
    agent::Json context = agent::Json::object();
    agent::Json answer = gc.step_client->step("page_observer", agent::StepContext(context), t);
    AgentState u;
    u.credits_consumed = answer.value("credits_consumed", 0.0);
    return u;
  };
  // Reads the status to tell whether the reasoning answer, which says "complete", had reached the
  // merged state before merge ran. "pm_stuck" ends the run as well, so a lost status shows up in
  // the comparison below and not as an endless loop.
  n.merge = [](const AgentState& s, const RunnableConfig&, const base::CancelToken&) {
    AgentState u;
    const bool complete = s.status.has_value() && s.status.value() == AgentStatus::COMPLETE;
    u.merge_decision = std::string(complete ? "consensus_complete" : "pm_stuck");
    return u;
  };
  auto client = std::make_shared<agent::StepClient>(agent::StepClient::Args{.base_url = fake.base_url()});
  auto model = std::make_shared<agent::models::ReasoningModel>(
      agent::models::ReasoningModel::Args{.base_url = fake.base_url(), .provider = "ondrelai"});
  // The run ends after the first merge and never gets to vision, so an opaque pointer is enough to
  // fill the place of the vision model.
  RunnableConfig c = create_graph_config(std::make_shared<agent::BrowserActions>(), model,
                                         opaque<agent::models::VisionModel>(), {.step_client = client});
  AgentState out = invoke_agent_graph(create_browser_agent_graph(n), initial(std::nullopt), c);

  EXPECT_EQ(out.merge_decision.value(), "consensus_complete");
  EXPECT_DOUBLE_EQ(out.credits_consumed.value(), 0.75);
  // One request for each of the two step calls: a repeated call would show up here.
  EXPECT_EQ(fake.requests().size(), 2u);
  EXPECT_EQ(d.trace().back(), "summary");
}

TEST(AgentGraph, InitDispatchChangesNothing) {
  AgentState s = initial("https://a.test/");
  // The node must return an empty update and not a copy of the state, because credits add up and a
  // copy would count those already in the state a second time.
  EXPECT_EQ(r::init_dispatch_node(s, config()), AgentState{});

  // In a run, the state filed after the fan-out step is the state the run started from.
  Doubles d;
  d.script("merge", {decide("consensus_complete")});
  auto saver = std::make_shared<base::graph::MemorySaver<AgentState>>();
  invoke_agent_graph(create_browser_agent_graph(d.nodes(), true, saver), s, config());
  const auto snapshots = saver->list("default");
  ASSERT_FALSE(snapshots.empty());
  EXPECT_EQ(snapshots.front().nodes, std::vector<std::string>{"init_dispatch"});
  EXPECT_EQ(snapshots.front().state, start_state(s));
}

TEST(AgentGraph, EveryNeededNodeMustHaveAFunction) {
  Doubles d;
  AgentNodes n = d.nodes();
  // evaluation is needed only when assertions are enabled, so the same set of functions is
  // accepted with false and refused with true. The refusal comes while the graph is built, before
  // any run.
  n.evaluation = nullptr;
  EXPECT_NO_THROW(create_browser_agent_graph(n, false));
  EXPECT_THROW(create_browser_agent_graph(n, true), base::graph::GraphStructureError);
  // Starts again from a full set, so that page_manager is the only function absent. It belongs to
  // the reasoning subgraph, which shows that the check reaches into that as well.
  n = d.nodes();
  n.page_manager = nullptr;
  EXPECT_THROW(create_browser_agent_graph(n), base::graph::GraphStructureError);
}

}  // namespace
