/*
 * Checks the merge functions that combine the current value of a state key with the value a step
 * has written, and then the schema that applies them across an AgentState. A step may write just
 * its new entries or hand back the full value it read, so several rules recognise a returned value
 * instead of adding it again. The list and checkpoint suites are tables of short labels: a factory
 * turns each label into a record, the reducer runs, and the result is turned back into labels. The
 * last two tests call apply on the schema, which changes the state in place and treats an absent
 * key differently from a null one.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "agent/graph/reducers.hpp"
#include "agent/graph/state.hpp"

using namespace agent::graph;
using agent::HistoryEntry;
using agent::Json;
using agent::JsonBox;

namespace {

using Labels = std::vector<std::string>;

// ---------------------------------------------------------------------------
// The six list keys share one append rule. Each case is written in labels;
// every reducer runs it on its own entry type, where "a'" differs from "a" in
// one field only.

struct AppendCase {
  // Doubles as the test suffix, so it must be unique and made of letters, digits or underscores.
  // The screenshot and checkpoint suites reuse this struct with their own reading of the labels.
  std::string name;
  Labels existing, update, expected;
};

void PrintTo(const AppendCase& c, std::ostream* os) { *os << c.name; }

std::string case_name(const testing::TestParamInfo<AppendCase>& info) { return info.param.name; }

// The label's first character goes into the instruction and a second one flips success, so
// label_of can restore it: "a'" becomes "press a" with success false, and reading back drops the
// six characters of "press " and adds the mark.
HistoryEntry history_entry(const std::string& label) {
  HistoryEntry e{.step = 1, .action_type = "click", .action_instruction = "press " + label.substr(0, 1), .success = true};
  if (label.size() > 1) e.success = false;  // a': same step and instruction, other outcome
  return e;
}
std::string label_of(const HistoryEntry& e) { return e.action_instruction.substr(6) + (e.success ? "" : "'"); }

TransactionHistory transaction_entry(const std::string& label) {
  return {.goal = "goal " + label.substr(0, 1), .final_status = TransactionStatus::SUCCEEDED, .total_steps = 2,
          .approaches_tried = label.size() > 1 ? 2 : 1, .summary = "done"};
}
std::string label_of(const TransactionHistory& e) { return e.goal.substr(5) + (e.approaches_tried > 1 ? "'" : ""); }

// a': a result for the same checkpoint from a later step.
AssertionResult assertion_entry(const std::string& label) {
  AssertionResult r{.assertion_id = "assert_cp_" + label.substr(0, 1), .status = AssertionStatus::PASSED,
                    .description = "claim", .passed = true, .step = 4};
  if (label.size() > 1) r.step = 9;
  return r;
}
std::string label_of(const AssertionResult& r) { return r.assertion_id.substr(10) + (r.step > 4 ? "'" : ""); }

// Builds both lists from labels, merges them and returns the labels of the result. T is fixed by
// make and merge, and that choice picks the matching overload when label_of is passed as the last
// argument. The copies taken before the merge show that neither input list was altered.
template <class T>
Labels run(const AppendCase& c, T (*make)(const std::string&),
           std::vector<T> (*merge)(const std::vector<T>&, const std::vector<T>&),
           std::string (*label)(const T&)) {
  std::vector<T> existing, update;
  for (const auto& l : c.existing) existing.push_back(make(l));
  for (const auto& l : c.update) update.push_back(make(l));
  const std::vector<T> existing_before = existing, update_before = update;
  Labels out;
  for (const T& e : merge(existing, update)) out.push_back(label(e));
  EXPECT_EQ(existing, existing_before) << "the current list was changed";
  EXPECT_EQ(update, update_before) << "the written list was changed";
  return out;
}

std::string same(const std::string& s) { return s; }

class GuardedAppend : public testing::TestWithParam<AppendCase> {};

TEST_P(GuardedAppend, EveryListReducerFollowsTheRule) {
  const AppendCase& c = GetParam();
  EXPECT_EQ(run(c, history_entry, merge_history, label_of), c.expected) << "merge_history";
  EXPECT_EQ(run(c, transaction_entry, merge_transaction_history, label_of), c.expected) << "merge_transaction_history";
  EXPECT_EQ(run(c, assertion_entry, merge_assertion_results, label_of), c.expected) << "merge_assertion_results";
  EXPECT_EQ(run(c, same, merge_reported_bugs, same), c.expected) << "merge_reported_bugs";
  EXPECT_EQ(run(c, same, merge_rejected_suspicions, same), c.expected) << "merge_rejected_suspicions";
  EXPECT_EQ(run(c, same, merge_confirmed_bug_keys, same), c.expected) << "merge_confirmed_bug_keys";
}

// The rule behind the cases: an empty update keeps the list, an update that begins with the entire
// current list replaces it, and anything else is appended in full, repeats included. So {a} with
// {a, a} gives {a, a} and not three entries, because the update is read as the returned list plus
// one. With {a, b}, the update {b, c} overlaps but does not start with the whole list, so the
// result is {a, b, b, c}. A difference in one field, a' against a, is enough to break the match.
INSTANTIATE_TEST_SUITE_P(
    Cases, GuardedAppend,
    testing::Values(AppendCase{"EmptyUpdateKeepsTheList", {"a", "b"}, {}, {"a", "b"}},
                    AppendCase{"BothEmpty", {}, {}, {}},
                    AppendCase{"OntoAnEmptyListTheUpdateIsTaken", {}, {"a", "a"}, {"a", "a"}},
                    AppendCase{"EqualListIsAPassThrough", {"a", "b"}, {"a", "b"}, {"a", "b"}},
                    AppendCase{"ReturnedExtensionIsTakenAsItIs", {"a", "b"}, {"a", "b", "c"}, {"a", "b", "c"}},
                    AppendCase{"ExtensionOfARepeatedEntry", {"a"}, {"a", "a"}, {"a", "a"}},
                    AppendCase{"NewEntriesAreAppended", {"a", "b"}, {"c"}, {"a", "b", "c"}},
                    AppendCase{"ALaterEntryOfTheSameKindIsAppended", {"a"}, {"a'"}, {"a", "a'"}},
                    AppendCase{"PartialOverlapIsNotAPrefix", {"a", "b"}, {"b", "c"}, {"a", "b", "b", "c"}},
                    AppendCase{"ShorterRepeatIsAppended", {"a", "b"}, {"a"}, {"a", "b", "a"}},
                    AppendCase{"SameLengthOtherOrderIsAppended", {"a", "b"}, {"b", "a"}, {"a", "b", "b", "a"}},
                    AppendCase{"OneFieldDifferentIsNoPrefix", {"a", "b"}, {"a'", "b", "c"}, {"a", "b", "a'", "b", "c"}},
                    AppendCase{"ChangedEntryOfEqualLengthIsAppended", {"a", "b"}, {"a", "b'"}, {"a", "b", "a", "b'"}}),
    case_name);

// ---------------------------------------------------------------------------
// Screenshot window

ScreenshotHistoryEntry shot(const std::string& label) {
  // The label must end in a digit: "s2" gives step 2 and the image text "pngs2", from which the
  // test cuts the first three characters.
  return {.step = label.back() - '0', .screenshot_b64 = "png" + label, .url = "https://shop.test/", .action_taken = "initial"};
}

class ScreenshotWindow : public testing::TestWithParam<AppendCase> {};

TEST_P(ScreenshotWindow, KeepsTheLastTwo) {
  const AppendCase& c = GetParam();
  std::vector<ScreenshotHistoryEntry> existing, update;
  for (const auto& l : c.existing) existing.push_back(shot(l));
  for (const auto& l : c.update) update.push_back(shot(l));
  Labels out;
  for (const auto& e : merge_screenshot_history(existing, update)) out.push_back(e.screenshot_b64.substr(3));
  EXPECT_EQ(out, c.expected);
}

// Each expected window is the last two entries of the current list followed by the update. For
// {s2, s3} written onto {s1, s2} that is s1, s2, s2, s3 cut to s2, s3, so the repeat falls out. It
// does not always: {s2} onto {s1, s2} leaves s2 twice.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenshotWindow,
    testing::Values(AppendCase{"SecondEntryJoins", {"s1"}, {"s2"}, {"s1", "s2"}},
                    AppendCase{"ThirdPushesTheFirstOut", {"s1", "s2"}, {"s3"}, {"s2", "s3"}},
                    AppendCase{"OneLongUpdateIsCut", {}, {"s1", "s2", "s3"}, {"s2", "s3"}},
                    AppendCase{"EqualWindowIsAPassThrough", {"s1", "s2"}, {"s1", "s2"}, {"s1", "s2"}},
                    AppendCase{"EmptyUpdateKeepsTheWindow", {"s1", "s2"}, {}, {"s1", "s2"}},
                    AppendCase{"ReturnedWindowAfterOneMoreShot", {"s1", "s2"}, {"s2", "s3"}, {"s2", "s3"}},
                    AppendCase{"NoPrefixStep", {"s1"}, {"s1", "s2"}, {"s1", "s2"}},
                    AppendCase{"ShorterRepeatIsAppended", {"s1", "s2"}, {"s2"}, {"s2", "s2"}}),
    case_name);

// ---------------------------------------------------------------------------
// Checkpoints by id. A label is "<id>" (pending) or "<id>:<status>"; the
// label is also the description, so the result shows which record won.

Checkpoint checkpoint(const std::string& label) {
  const auto colon = label.find(':');
  Checkpoint cp{.id = label.substr(0, colon), .description = label};
  // Without a colon, find returns npos and the whole label is the id. The status parse must be
  // skipped then, because npos + 1 wraps to 0 and the entire label would be read as a status.
  if (colon != std::string::npos) cp.status = from_string<CheckpointStatus>(label.substr(colon + 1));
  return cp;
}

class CheckpointsById : public testing::TestWithParam<AppendCase> {};

TEST_P(CheckpointsById, ReplaceInPlaceAndAppendNewIds) {
  const AppendCase& c = GetParam();
  std::vector<Checkpoint> existing, update;
  for (const auto& l : c.existing) existing.push_back(checkpoint(l));
  for (const auto& l : c.update) update.push_back(checkpoint(l));
  Labels out;
  for (const auto& cp : merge_checkpoints(existing, update)) out.push_back(cp.description);
  EXPECT_EQ(out, c.expected);
}

// The results are those of folding the current records and then the update by id: a known id
// overwrites the record at its first position, a new id goes to the end. {c1, c2, c1:passed} with
// {c3} therefore becomes {c1:passed, c2, c3}, although the update does not mention c1. An empty
// update skips the fold, so repeated ids survive it.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckpointsById,
    testing::Values(
        AppendCase{"StatusChangeReplacesInPlace", {"c1", "c2"}, {"c1:passed"}, {"c1:passed", "c2"}},
        AppendCase{"NewIdIsAppended", {"c1", "c2"}, {"c3"}, {"c1", "c2", "c3"}},
        AppendCase{"NewIdsAfterKnownOnes", {"c1", "c2"}, {"c3", "c1:passed"}, {"c1:passed", "c2", "c3"}},
        AppendCase{"LastRecordForAnIdWins", {"c1", "c2"}, {"c2:passed", "c2:failed"}, {"c1", "c2:failed"}},
        AppendCase{"RepeatedNewIdKeepsItsFirstPosition", {"c1"}, {"c2", "c3", "c2:passed"}, {"c1", "c2:passed", "c3"}},
        AppendCase{"EmptyUpdateLeavesEvenRepeatedIds", {"c1", "c1:passed"}, {}, {"c1", "c1:passed"}},
        AppendCase{"AnyUpdateCollapsesRepeatedIds", {"c1", "c2", "c1:passed"}, {"c3"}, {"c1:passed", "c2", "c3"}},
        AppendCase{"UnchangedListIsFoldedWithoutDuplicates", {"c1:passed", "c2"}, {"c1:passed", "c2"},
                   {"c1:passed", "c2"}},
        AppendCase{"OntoNothing", {}, {"c1", "c1:failed"}, {"c1:failed"}}),
    case_name);

TEST(CheckpointsById, TheReplacingRecordIsTakenWhole) {
  Checkpoint verified = checkpoint("c1:passed");
  verified.step_verified = 5;
  verified.assertion_result_id = "assert_c1";
  const Checkpoint reset = checkpoint("c1:failed");  // carries neither field
  // Fields are not merged one by one: step_verified 5 and the assertion_result_id of the earlier
  // record must be gone, or the failed checkpoint would still point at the result of its pass.
  const auto merged = merge_checkpoints({verified}, {reset});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0], reset);
}

// ---------------------------------------------------------------------------
// Credits

struct CreditCase {
  std::string name;
  double existing, update, expected;
};

void PrintTo(const CreditCase& c, std::ostream* os) { *os << c.name; }

class Credits : public testing::TestWithParam<CreditCase> {};

TEST_P(Credits, AddIncrementsAndTakeReturnedTotals) {
  const CreditCase& c = GetParam();
  EXPECT_DOUBLE_EQ(merge_credits(c.existing, c.update), c.expected);
}

// An update below the total is an increment and is added (1.2 and 0.5 give 1.7); one equal to or
// above it is taken as the new total (2.5 and 3.0 give 3.0). Size alone decides, so 0.5 written
// onto 0.3 gives 0.5 and not 0.8.
INSTANTIATE_TEST_SUITE_P(
    Cases, Credits,
    testing::Values(CreditCase{"FirstIncrement", 0.0, 0.4, 0.4}, CreditCase{"SmallerIncrementIsAdded", 1.2, 0.5, 1.7},
                    CreditCase{"IncrementNotBelowTheTotalReplacesIt", 0.3, 0.5, 0.5},
                    CreditCase{"ZeroKeepsTheTotal", 1.2, 0.0, 1.2},
                    CreditCase{"ReturnedTotalEqualIsNotDoubled", 0.7, 0.7, 0.7},
                    CreditCase{"ReturnedTotalAboveIsTaken", 2.5, 3.0, 3.0}, CreditCase{"NothingYet", 0.0, 0.0, 0.0}),
    [](const testing::TestParamInfo<CreditCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Navigation graph and task steps

TEST(DagState, AnEmptyWriteKeepsItAndAnyOtherReplacesItWhole) {
  const JsonBox current(Json::parse(R"({"nodes": {"home": 1}, "edges": [["home", "cart"]]})"));
  EXPECT_EQ(merge_dag_state(current, JsonBox::object()), current);
  EXPECT_EQ(merge_dag_state(current, JsonBox()), current);  // null
  EXPECT_EQ(merge_dag_state(current, JsonBox(*current)), current);
  const JsonBox update(Json::parse(R"({"nodes": {"cart": 2}})"));
  // There is no deep merge: the current edges are missing from the result because the update has
  // no such key.
  const JsonBox merged = merge_dag_state(current, update);
  EXPECT_EQ(merged, update);
  EXPECT_FALSE(merged->contains("edges"));
  EXPECT_EQ(merge_dag_state(JsonBox::object(), update), update);
}

TEST(CompletedTaskSteps, AreTheUnion) {
  using Steps = std::set<std::int64_t>;
  // Step 2 is in both sets and appears once. Since the result is a union, a write can add steps
  // but not remove them.
  EXPECT_EQ(merge_completed_task_steps({1, 2}, {2, 3}), (Steps{1, 2, 3}));
  EXPECT_EQ(merge_completed_task_steps({1, 2}, {}), (Steps{1, 2}));
  EXPECT_EQ(merge_completed_task_steps({}, {4}), (Steps{4}));
}

// ---------------------------------------------------------------------------
// Applying updates through the state's schema

TEST(StateUpdates, AbsentKeysStayAndWrittenOnesFollowTheirRule) {
  const auto& schema = agent_state_schema();
  AgentState state = create_initial_state("buy a red scarf");
  state.history = std::vector<HistoryEntry>{history_entry("a")};
  state.credits_consumed = 1.0;
  state.dag_state = JsonBox(Json::parse(R"({"nodes": {"home": 1}})"));
  const AgentState before = state;

  // A default AgentState has its keys absent, so setting one field makes an update that touches
  // that key alone. Comparing the whole state afterwards catches a change to any other key.
  AgentState only_step;
  only_step.step = std::int64_t{1};
  schema.apply(state, only_step);
  AgentState expected = before;
  expected.step = std::int64_t{1};
  EXPECT_EQ(state, expected);

  // A null write of an accumulating key changes nothing; of a plain key it stores null.
  AgentState nulls;
  // Assigning nullptr makes the key present with a null value, which apply must tell apart from a
  // key that was not set.
  nulls.history = nullptr;
  nulls.credits_consumed = nullptr;
  nulls.dag_state = nullptr;
  nulls.checkpoints = nullptr;
  nulls.vision_error = nullptr;
  nulls.current_url = nullptr;
  schema.apply(state, nulls);
  EXPECT_EQ(state.history, before.history);
  EXPECT_EQ(state.credits_consumed, before.credits_consumed);
  EXPECT_EQ(state.dag_state, before.dag_state);
  EXPECT_TRUE(state.checkpoints.has_value() && state.checkpoints.value().empty());
  EXPECT_TRUE(state.current_url.is_null());

  // Clearing the evaluation directive leaves the assertion directive alone.
  state.assertion_request = AssertionRequest{.checkpoint_id = "cp_1", .claim = "logged in"};
  state.evaluation_request = EvaluationRequest{IfElseRequest{.checkpoint_id = "cp_2"}};
  AgentState cleared;
  cleared.evaluation_request = nullptr;
  schema.apply(state, cleared);
  EXPECT_TRUE(state.evaluation_request.is_null());
  EXPECT_EQ(state.assertion_request.value().checkpoint_id, "cp_1");
}

TEST(StateUpdates, AnAbsentAccumulatingKeyStartsFromItsEmptyValue) {
  const auto& schema = agent_state_schema();
  // With no current value, the reducer still runs, against the key's empty value, instead of the
  // update being stored directly. The screenshot window shows the difference: three shots are
  // written and two are kept.
  AgentState state;  // nothing present
  AgentState update;
  update.history = std::vector<HistoryEntry>{history_entry("a")};
  update.credits_consumed = 0.4;
  update.screenshot_history = std::vector<ScreenshotHistoryEntry>{shot("s1"), shot("s2"), shot("s3")};
  update.completed_task_steps = std::set<std::int64_t>{2};
  update.reported_bugs = nullptr;  // null onto absent: the empty list, never null
  // An empty object written onto an absent key must leave an empty object, not an absent key or a
  // null.
  update.dag_state = JsonBox::object();
  schema.apply(state, update);
  EXPECT_EQ(state.history.value(), update.history.value());
  EXPECT_DOUBLE_EQ(state.credits_consumed.value(), 0.4);
  EXPECT_EQ(state.screenshot_history.value(), (std::vector<ScreenshotHistoryEntry>{shot("s2"), shot("s3")}));
  EXPECT_EQ(state.completed_task_steps.value(), (std::set<std::int64_t>{2}));
  ASSERT_TRUE(state.reported_bugs.has_value());
  EXPECT_TRUE(state.reported_bugs.value().empty());
  ASSERT_TRUE(state.dag_state.has_value());
  EXPECT_TRUE(state.dag_state.value()->is_object() && state.dag_state.value()->empty());
}

}  // namespace
