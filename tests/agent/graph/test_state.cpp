/*
 * Checks the agent's run state from creation to the end of a graph run. The first tests pin what
 * create_initial_state writes, leaves null or leaves out, and how start_state then folds that
 * input through the reducers. The ownership tests compare a descriptive table with the real key
 * list and with the schema. The last part runs a small graph whose nested subgraph shares the
 * parent's schema, so accumulated lists and credit totals come back to reducers that already hold
 * part of them, and the expected values show that nothing is counted twice.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "agent/graph/reducers.hpp"
#include "agent/graph/state.hpp"
#include "agent/graph/state_keys.hpp"
#include "base/graph.hpp"

using namespace agent::graph;
using agent::HistoryEntry;
using agent::Json;
using agent::JsonBox;

namespace {

// These names are subtracted from the full key list to get the keys expected at creation: 72 - 10
// = 62. The list has to name the same ten keys that every_key_written assigns, or the comparison
// in the first test fails.
const std::vector<std::string> kAbsentAtCreation = {
    "structured_objective", "disabled_elements", "scroll_context", "human_description", "focus_info",
    "click_target_feedback", "task_domain", "task_skill_index", "task_skill_overview", "task_skill_active"};

// Every key of the record: the initial state plus the ten it leaves out.
AgentState every_key_written() {
  // Starting from the initial state and assigning the rest makes present_keys return the full key
  // list in its own order, which other tests use as the declared order. A new key that creation
  // leaves out must be assigned here too, otherwise those tests do not see it.
  AgentState s = create_initial_state("o");
  s.structured_objective = std::string("TASK STEPS:");
  s.disabled_elements = JsonBox::array();
  s.scroll_context = JsonBox::object();
  s.human_description = std::string("Click Add to cart");
  s.focus_info = JsonBox::object();
  s.click_target_feedback = JsonBox::object();
  s.task_domain = std::string("shop");
  s.task_skill_index = JsonBox::array();
  s.task_skill_overview = std::string("overview");
  s.task_skill_active = JsonBox::object();
  return s;
}

TEST(InitialState, WithOnlyAnObjectiveSetsTheSixtyTwoKeysToTheirStartingValues) {
  // Only the objective is passed, so the other values checked below are defaults.
  const AgentState s = create_initial_state("Add a red scarf to the cart");

  const std::vector<std::string> all = present_keys(every_key_written());
  // A wrong total stops the test here, because the expected list below is derived from this one.
  ASSERT_EQ(all.size(), 72u);
  std::vector<std::string> expected_keys;
  // Filtering keeps the order of the full list, so the vector comparison that follows checks the
  // order of the keys as well as their names.
  for (const auto& k : all) {
    if (std::find(kAbsentAtCreation.begin(), kAbsentAtCreation.end(), k) == kAbsentAtCreation.end()) {
      expected_keys.push_back(k);
    }
  }
  EXPECT_EQ(present_keys(s), expected_keys);
  EXPECT_EQ(expected_keys.size(), 62u);

  EXPECT_EQ(s.objective.value(), "Add a red scarf to the cart");
  EXPECT_EQ(s.current_url.value(), "about:blank");
  // Null is not the same as absent: this key is among the 62 present ones and holds null, while
  // the ten left-out keys are not listed by present_keys at all.
  EXPECT_TRUE(s.start_url.is_null());
  EXPECT_EQ(s.step.value(), 0);
  EXPECT_EQ(s.max_steps.value(), 50);
  EXPECT_EQ(s.screenshot_b64.value(), "");
  EXPECT_EQ(s.screen_width.value(), 1280);
  EXPECT_EQ(s.screen_height.value(), 800);
  // These 26 keys are written as null at creation. The key comparison above has already shown that
  // they are present, so this loop only has to look at their values.
  for (bool is_null : {s.dom_diffs.is_null(), s.focus_element.is_null(), s.flat_dom_list.is_null(),
                       s.tab_info.is_null(), s.reasoning_decision.is_null(), s.observer_result.is_null(),
                       s.coordinates.is_null(), s.vision_error.is_null(), s.last_action_result.is_null(),
                       s.dom_action_result.is_null(), s.assertion_summary.is_null(), s.current_transaction.is_null(),
                       s.ap_decision.is_null(), s.cm_status.is_null(), s.assertion_request.is_null(),
                       s.pm_assessment.is_null(), s.deferred_action.is_null(), s.dag_cycle_feedback.is_null(),
                       s.evaluation_request.is_null(), s.parent_context.is_null(), s.session_context.is_null(),
                       s.run_summary.is_null(), s.investigation_verdict.is_null(), s.result_code.is_null(),
                       s.reason_code.is_null(), s.error_message.is_null()}) {
    EXPECT_TRUE(is_null);
  }
  EXPECT_EQ(s.status.value(), AgentStatus::CONTINUE);
  EXPECT_TRUE(s.screenshot_history.value().empty());
  EXPECT_FALSE(s.should_force_exit.value());
  EXPECT_EQ(s.last_action_instruction.value(), "");
  // The flag starts true before an action has run, next to an empty instruction and a null result,
  // so true alone does not tell a reader that some action succeeded.
  EXPECT_TRUE(s.last_action_success.value());
  EXPECT_EQ(s.retry_count.value(), 0);
  EXPECT_FALSE(s.recovery_attempted.value());
  EXPECT_TRUE(s.history.value().empty());
  EXPECT_EQ(s.credits_consumed.value(), 0.0);
  EXPECT_TRUE(s.assertion_results.value().empty());
  EXPECT_FALSE(s.last_assertion_failed.value());
  EXPECT_TRUE(s.checkpoints.value().empty());
  EXPECT_FALSE(s.is_atomic.value());
  EXPECT_TRUE(s.transaction_history.value().empty());
  EXPECT_TRUE(s.completed_task_steps.value().empty());
  EXPECT_EQ(s.merge_decision.value(), "");
  EXPECT_EQ(s.ap_no_action_count.value(), 0);
  EXPECT_FALSE(s.dag_force_stuck.value());
  EXPECT_TRUE(s.reported_bugs.value().empty());
  EXPECT_TRUE(s.rejected_suspicions.value().empty());
  EXPECT_TRUE(s.confirmed_bug_keys.value().empty());
  EXPECT_EQ(s.bug_flag_count.value(), 0);
  EXPECT_EQ(s.final_screenshot_b64.value(), "");
  // The loop takes pointers to avoid copying the documents. Both conditions are needed because
  // nlohmann's empty() is also true for a JSON null, and these keys must start as objects that
  // nodes can add to.
  for (const auto* map : {&s.dag_state, &s.cm_internal, &s.variables, &s.api_requests, &s.api_step_index}) {
    EXPECT_TRUE(map->value()->is_object() && map->value()->empty());
  }
}

TEST(InitialState, StoresTheGivenArgumentsUnchanged) {
  // The repeated id is deliberate. Creation stores the list as given, both entries included;
  // merging by id happens later, when start_state runs the reducers.
  const std::vector<Checkpoint> checkpoints = {{.id = "cp_1", .description = "logged in"},
                                               {.id = "cp_1", .description = "repeated id kept as given"}};
  const AgentState s = create_initial_state("o", {.start_url = "https://shop.test/",
                                                  .initial_url = "https://other.test/",
                                                  .max_steps = 12,
                                                  .screen_width = 1920,
                                                  .screen_height = 1080,
                                                  .checkpoints = checkpoints,
                                                  .session_context = "Task 1: logged in"});
  // Both addresses are given and differ, so this shows that the start address wins over the
  // initial one.
  EXPECT_EQ(s.current_url.value(), "https://shop.test/");
  EXPECT_EQ(s.start_url.value(), "https://shop.test/");
  EXPECT_EQ(s.max_steps.value(), 12);
  EXPECT_EQ(s.screen_width.value(), 1920);
  EXPECT_EQ(s.screen_height.value(), 1080);
  EXPECT_EQ(s.checkpoints.value(), checkpoints);
  EXPECT_EQ(s.session_context.value(), "Task 1: logged in");
}

TEST(InitialState, CurrentUrlIsTheFirstNonEmptyAddress) {
  struct Case {
    std::optional<std::string> start_url, initial_url;
    std::string current_url;
  };
  for (const Case& c : std::vector<Case>{{"", "https://a.test/", "https://a.test/"},
                                         {std::nullopt, "https://a.test/", "https://a.test/"},
                                         {"https://s.test/", "https://a.test/", "https://s.test/"},
                                         {"", "", "about:blank"},
                                         {std::nullopt, std::nullopt, "about:blank"}}) {
    const AgentState s = create_initial_state("o", {.start_url = c.start_url, .initial_url = c.initial_url});
    EXPECT_EQ(s.current_url.value(), c.current_url);
    // The start address is kept as given: an empty one stays empty and
    // takes the single-planning start.
    if (c.start_url) {
      EXPECT_EQ(s.start_url.value(), *c.start_url);
    } else {
      // A start address that was not given becomes null, which keeps it distinct from one given as
      // an empty string.
      EXPECT_TRUE(s.start_url.is_null());
    }
  }
}

TEST(InitialState, KeepsOnlyTheVariablesTheObjectiveReferences) {
  // The last two records cover the edges of the lookup. An empty syntax would be found in any
  // objective by a plain substring search, and a record without a syntax has nothing to search
  // for; neither may be kept.
  const Json variables = Json::parse(R"({
    "email": {"syntax": "{{email}}", "value": "a@b.test", "type": "string", "source": "run"},
    "password": {"syntax": "{{password}}", "value": "s3cret", "type": "string", "source": "run", "secret": true},
    "city": {"syntax": "{{city}}", "value": "Zürich", "type": "string", "source": "run"},
    "blank": {"syntax": "", "value": "x"},
    "nosyntax": {"value": "y"}
  })");
  struct Case {
    std::string objective;
    std::vector<std::string> kept;
  };
  // A variable is kept when its syntax text occurs literally in the objective. \"{{ email }}\"
  // with inner spaces does not contain \"{{email}}\", so that row keeps nothing, and an empty
  // objective keeps nothing either.
  for (const Case& c : std::vector<Case>{{"Log in as {{email}} with {{password}}", {"email", "password"}},
                                         {"Ship to {{city}}", {"city"}},
                                         {"Log in with {{ email }}", {}},
                                         {"", {}}}) {
    const AgentState s = create_initial_state(c.objective, {.variables = JsonBox(variables)});
    std::vector<std::string> kept;
    for (const auto& [name, record] : s.variables.value()->items()) {
      kept.push_back(name);
      // A kept record is carried over whole, so extra members such as the secret flag on the
      // password survive the filtering.
      EXPECT_EQ(record, variables[name]);
    }
    EXPECT_EQ(kept, c.kept) << c.objective;
  }
}

TEST(InitialState, TheStateOwnsItsApiRequests) {
  Json requests = Json::parse(R"({"create_order": {"method": "POST", "url": "https://api.test/orders"}})");
  AgentState s = create_initial_state("o", {.api_requests = JsonBox(requests)});
  EXPECT_EQ(*s.api_requests.value(), requests);
  (*s.api_requests.value())["cancel_order"] = Json::object();
  // The write above went through the state's own document. If the state shared storage with the
  // caller's, the new request would show up here.
  EXPECT_FALSE(requests.contains("cancel_order"));
}

TEST(StartState, FoldsTheInputThroughTheReducers) {
  // The ids arrive as cp_1, cp_2, cp_1, so the fold has one repeat to resolve and one entry in
  // between that shows where the result is placed.
  AgentState input = create_initial_state(
      "o", {.checkpoints = std::vector<Checkpoint>{{.id = "cp_1", .description = "first"},
                                                   {.id = "cp_2", .description = "second"},
                                                   {.id = "cp_1", .description = "later"}}});
  // Three entries are one more than the window holds, so folding has to drop one even before the
  // graph starts.
  input.screenshot_history = std::vector<ScreenshotHistoryEntry>{{1, "a", "u", "initial"}, {2, "b", "u", "x"},
                                                                 {3, "c", "u", "y"}};
  const AgentState s = start_state(input);
  ASSERT_EQ(s.checkpoints.value().size(), 2u);
  // The later cp_1 replaces the earlier one but keeps its place at the front, so the order is
  // cp_1, cp_2 and not cp_2, cp_1.
  EXPECT_EQ(s.checkpoints.value()[0].description, "later");
  EXPECT_EQ(s.checkpoints.value()[1].description, "second");
  EXPECT_EQ(s.screenshot_history.value().size(), 2u);
  // Folding must neither add nor lose keys: what was absent in the input stays absent, and a null
  // such as error_message stays a present null.
  EXPECT_EQ(present_keys(s), present_keys(input));
  EXPECT_EQ(s.objective, input.objective);
  EXPECT_TRUE(s.error_message.is_null());
}

// ---------------------------------------------------------------------------
// Key ownership

TEST(StateKeyOwnership, CoversEveryDeclaredKeyOnceInDeclarationOrderWithinEachGroup) {
  const std::vector<std::string> declared = present_keys(every_key_written());
  // Maps each key to its index in the declared order, so that order checks become comparisons of
  // numbers.
  std::map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < declared.size(); ++i) position[declared[i]] = i;

  std::set<std::string> seen;
  std::map<std::string, std::size_t> last_in_group;
  for (const StateKeyOwnership& row : state_key_ownership()) {
    const std::string key(row.key);
    // This has to stop the test for an unknown key, because position[key] further down would
    // insert it with index 0 and make the order check meaningless.
    ASSERT_TRUE(position.count(key)) << key << " is no key of the state";
    EXPECT_TRUE(seen.insert(key).second) << key << " listed twice";
    const std::string group(row.group);
    // The count test skips the first row of a group, for which there is no earlier position.
    // Groups may interleave in the table; only rows of the same group are compared, so positions 4
    // then 9 pass and 9 then 4 fail.
    if (last_in_group.count(group)) {
      EXPECT_GT(position[key], last_in_group[group]) << key;
    }
    last_in_group[group] = position[key];
    EXPECT_FALSE(row.meaning.empty() || row.written_by.empty() || row.read_by.empty()) << key;
  }
  // With unknown keys and duplicates ruled out above, equal sizes mean that no declared key is
  // missing from the table.
  EXPECT_EQ(seen.size(), declared.size());
}

TEST(StateKeyOwnership, KeysWrittenAtCreationAreSetByTheInitialState) {
  const std::vector<std::string> initial = present_keys(create_initial_state("o"));
  const std::set<std::string> set_at_creation(initial.begin(), initial.end());
  for (const StateKeyOwnership& row : state_key_ownership()) {
    // The wording of the table matters here: a row is checked only if its written_by text begins
    // with exactly this phrase, so rewording a row can take it out of the check.
    if (row.written_by.starts_with("at creation")) {
      EXPECT_TRUE(set_at_creation.count(std::string(row.key))) << row.key;
    }
  }
  // The accumulating keys are exactly those the schema binds a reducer to.
  const std::set<std::string> merged = {"screenshot_history", "history", "credits_consumed", "assertion_results",
                                        "checkpoints", "transaction_history", "completed_task_steps", "dag_state",
                                        "reported_bugs", "rejected_suspicions", "confirmed_bug_keys"};
  // The comparison works in both directions: it fails when a listed key has lost its reducer and
  // also when a key outside the list has gained one. It reaches every key because the test above
  // shows that the table covers them all.
  for (const StateKeyOwnership& row : state_key_ownership()) {
    EXPECT_EQ(agent_state_schema().has_reducer(std::string(row.key)), merged.count(std::string(row.key)) == 1)
        << row.key;
  }
}

// ---------------------------------------------------------------------------
// The reducers over a real run: a loop of screenshot, a reasoning subgraph
// (action predictor and page manager side by side, then merge) and an action.

struct RunConfig {
  // The two credit values are increments that each branch reports on every pass, not totals. The
  // step count is tested after the action node, so even 0 would give one full pass.
  double ap_credits = 0.0;
  double pm_credits = 0.0;
  std::int64_t steps = 3;
};
using Graph = base::graph::StateGraph<AgentState, RunConfig>;

base::graph::CompiledGraph<AgentState, RunConfig> reasoning_subgraph() {
  // The subgraph uses the same schema as its parent, so updates are reduced once inside it and its
  // result meets the parent's reducers again on the way out.
  Graph g(agent_state_schema());
  g.add_node("action_predictor", [](const AgentState& s, const RunConfig& c) {
    const std::int64_t step = s.step.value();
    // A node returns a state holding only the keys it assigns. Keys left unset are no update, so
    // the values already in the run stay as they are.
    AgentState u;
    u.credits_consumed = c.ap_credits;
    u.ap_decision = APDecision{.action_type = ActionType::CLICK, .current_goal = "goal " + std::to_string(step)};
    u.transaction_history = std::vector<TransactionHistory>{
        {.goal = "goal " + std::to_string(step), .final_status = TransactionStatus::SUCCEEDED, .summary = "ok"}};
    u.completed_task_steps = std::set<std::int64_t>{step};
    u.reported_bugs = std::vector<std::string>{"ap " + std::to_string(step)};
    return u;
  });
  g.add_node("page_manager", [](const AgentState& s, const RunConfig& c) {
    const std::int64_t step = s.step.value();
    AgentState u;
    u.credits_consumed = c.pm_credits;
    u.pm_assessment = PMAssessment{.page_ready = true};
    // Both branches write this key in the same superstep, which works because a reducer is bound
    // to it. The prefix makes the order in which the two updates are applied visible in the
    // result.
    u.reported_bugs = std::vector<std::string>{"pm " + std::to_string(step)};
    // The id follows the step: at steps 1 and 2 it matches a checkpoint from the input and
    // replaces it, and at step 3 there is no cp_3 yet, so one is appended.
    u.checkpoints = std::vector<Checkpoint>{
        {.id = "cp_" + std::to_string(step), .description = "by step", .status = CheckpointStatus::PASSED,
         .step_verified = step}};
    return u;
  });
  g.add_node("merge", [](const AgentState& s, const RunConfig&) {
    AgentState u;
    // Both branches' updates are in place before the merge runs.
    u.merge_decision = std::string(s.ap_decision.has_value() && s.pm_assessment.has_value() ? "action" : "missing");
    return u;
  });
  // Two edges from START put both branches into the same superstep, and the two edges into merge
  // make it run after them.
  g.add_edge(base::graph::START, "action_predictor").add_edge(base::graph::START, "page_manager");
  g.add_edge("action_predictor", "merge").add_edge("page_manager", "merge").add_edge("merge", base::graph::END);
  return g.compile();
}

AgentState run_agent(const RunConfig& config) {
  Graph g(agent_state_schema());
  g.add_node("screenshot", [](const AgentState& s, const RunConfig&) {
    // The initial step is 0 and this node comes first in the loop, so the other nodes see steps
    // counted from 1.
    const std::int64_t step = s.step.value() + 1;
    AgentState u;
    u.step = step;
    u.screenshot_history =
        std::vector<ScreenshotHistoryEntry>{{step, "png" + std::to_string(step), "https://shop.test/", "x"}};
    // The navigation graph is written once; later steps write an empty map.
    u.dag_state = step == 1 ? JsonBox(Json::parse(R"({"pages": ["home"]})")) : JsonBox::object();
    // Null overwrites the records left from the previous pass, so what merge and action read
    // afterwards was written in this pass.
    u.ap_decision = nullptr;
    u.pm_assessment = nullptr;
    return u;
  });
  g.add_node("reasoning", reasoning_subgraph());
  // Reads the goal from the parent's state, so the history entry also shows that the decision made
  // inside the subgraph has arrived outside it.
  g.add_node("action", [](const AgentState& s, const RunConfig&) {
    AgentState u;
    u.history = std::vector<HistoryEntry>{
        {.step = s.step.value(), .action_type = "click", .action_instruction = s.ap_decision.value().current_goal,
         .success = true}};
    return u;
  });
  g.add_edge(base::graph::START, "screenshot").add_edge("screenshot", "reasoning").add_edge("reasoning", "action");
  // Capturing config by reference is fine because the graph is compiled and invoked before
  // run_agent returns. With 3 steps the route is \"again\" after steps 1 and 2 and \"done\" after
  // step 3.
  g.add_conditional_edges(
      "action", [&config](const AgentState& s) { return s.step.value() < config.steps ? "again" : "done"; },
      {{"again", "screenshot"}, {"done", base::graph::END}});
  AgentState input = create_initial_state(
      "Buy a scarf", {.checkpoints = std::vector<Checkpoint>{{.id = "cp_1", .description = "home"},
                                                             {.id = "cp_2", .description = "cart"}}});
  // The input is folded through start_state first, so the run begins with values in the form the
  // reducers keep.
  return g.compile().invoke(start_state(input), config);
}

TEST(AgentStateRun, WhatTheSubgraphHandsBackIsNotCountedTwice) {
  const AgentState s = run_agent({.ap_credits = 0.5, .pm_credits = 0.2, .steps = 3});
  EXPECT_EQ(s.step.value(), 3);

  // One history entry per step, though the subgraph handed the list back each time.
  std::vector<std::string> history;
  // Joining step and goal checks both at once: the step comes from the parent's loop and the goal
  // from the subgraph.
  for (const auto& e : s.history.value()) history.push_back(std::to_string(e.step) + " " + e.action_instruction);
  EXPECT_EQ(history, (std::vector<std::string>{"1 goal 1", "2 goal 2", "3 goal 3"}));

  std::vector<std::string> transactions;
  for (const auto& t : s.transaction_history.value()) transactions.push_back(t.goal);
  EXPECT_EQ(transactions, (std::vector<std::string>{"goal 1", "goal 2", "goal 3"}));

  // Both parallel branches append in one superstep, in node-name order.
  EXPECT_EQ(s.reported_bugs.value(), (std::vector<std::string>{"ap 1", "pm 1", "ap 2", "pm 2", "ap 3", "pm 3"}));
  // Each pass adds one step number to a set, so getting the same set back from the subgraph cannot
  // add a member twice.
  EXPECT_EQ(s.completed_task_steps.value(), (std::set<std::int64_t>{1, 2, 3}));
  // No node writes this key, so it shows that an empty list stays empty through three hand-backs.
  EXPECT_TRUE(s.rejected_suspicions.value().empty());

  std::vector<std::string> checkpoints;
  for (const auto& cp : s.checkpoints.value()) checkpoints.push_back(cp.id + ":" + std::string(to_string(cp.status)));
  // The input held cp_1 and cp_2 as pending. Both were replaced in place and cp_3 was added behind
  // them, so there are three entries and not five.
  EXPECT_EQ(checkpoints, (std::vector<std::string>{"cp_1:passed", "cp_2:passed", "cp_3:passed"}));

  std::vector<std::int64_t> window;
  for (const auto& e : s.screenshot_history.value()) window.push_back(e.step);
  // Three screenshots were written and the newest two remain.
  EXPECT_EQ(window, (std::vector<std::int64_t>{2, 3}));

  // Steps 2 and 3 wrote an empty map, so the pages from step 1 are still here only because the
  // reducer does not let an empty object wipe the value.
  EXPECT_EQ(*s.dag_state.value(), Json::parse(R"({"pages": ["home"]})"));
  EXPECT_EQ(s.merge_decision.value(), "action");
  EXPECT_EQ(s.ap_decision.value().current_goal, "goal 3");  // plain keys take the subgraph's final values
}

struct CreditRun {
  std::string name;
  double ap_credits, pm_credits;
  std::int64_t steps;
  double total;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter;
// without it a failing case would be shown as raw bytes.
void PrintTo(const CreditRun& c, std::ostream* os) { *os << c.name; }

class AgentStateCredits : public testing::TestWithParam<CreditRun> {};

// The action predictor's increment is applied before the page manager's (name
// order). An increment not below the running total replaces it, so the same
// two increments give different totals depending on which comes first.
TEST_P(AgentStateCredits, SumInNodeNameOrder) {
  const CreditRun& c = GetParam();
  const AgentState s = run_agent({.ap_credits = c.ap_credits, .pm_credits = c.pm_credits, .steps = c.steps});
  // Sums of values such as 0.2 and 0.7 are not exact in binary floating point, so the totals are
  // compared within a small tolerance.
  EXPECT_NEAR(s.credits_consumed.value(), c.total, 1e-9);
}

// The replacing rule is what keeps a hand-back from doubling: in the first case the subgraph
// returns 0.7 to a parent that holds 0, and 0.7 is not below 0, so it replaces. Increments are
// added only while they are below the running total, as 0.2 is below 0.5. The name function needs
// names that are unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Runs, AgentStateCredits,
    testing::Values(
        // 0 -> 0.5 -> 0.7, handed back as 0.7 (not doubled).
        CreditRun{"LargerFirstOneStep", 0.5, 0.2, 1, 0.7},
        // 0 -> 0.2, then 0.5 is not below 0.2 and replaces it.
        CreditRun{"SmallerFirstOneStep", 0.2, 0.5, 1, 0.5},
        // 0.7 -> 1.2 -> 1.4 -> 1.9 -> 2.1.
        CreditRun{"LargerFirstThreeSteps", 0.5, 0.2, 3, 2.1},
        // 0.5 -> 0.7 -> 1.2 -> 1.4 -> 1.9.
        CreditRun{"SmallerFirstThreeSteps", 0.2, 0.5, 3, 1.9},
        // Nothing consumed: the total stays 0.0 through every hand-back.
        CreditRun{"NoCredits", 0.0, 0.0, 2, 0.0}),
    [](const testing::TestParamInfo<CreditRun>& info) { return info.param.name; });

}  // namespace
