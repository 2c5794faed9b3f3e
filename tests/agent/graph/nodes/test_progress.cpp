/*
 * Tests the two texts that tell the agent how it is doing. format_progress_summary turns step,
 * URL, history and checkpoints into a headline with optional counts and a checkpoint tracker.
 * format_action_feedback turns one ActionFeedbackInputs into a list of hints, or into nothing when
 * no hint applies. The feedback tests fill the inputs field by field, so each shows which
 * combination makes an item appear.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "agent/graph/nodes/progress.hpp"

using namespace agent::graph;
using namespace agent::graph::nodes;
using agent::HistoryEntry;
using Json = nlohmann::ordered_json;

namespace {

// Only the success flags matter to the action count, so every entry shares the same step and type.
std::vector<HistoryEntry> outcomes(std::vector<bool> ok) {
  std::vector<HistoryEntry> out;
  for (bool b : ok) out.push_back({.step = 1, .action_type = "click", .success = b});
  return out;
}

// Leaving out the step means "not known" and is shown as "?", which differs from a verified step
// of 0.
Checkpoint cp(std::string id, CheckpointStatus status, std::optional<std::int64_t> verified = std::nullopt) {
  return {.id = std::move(id), .description = "cart shows 1 item", .status = status, .step_verified = verified};
}

// branch_keys are used only when if_else is true; otherwise they are ignored and the checkpoint
// has no branches. All branch keys go into a single branch.
Checkpoint pending_with_keys(std::vector<std::string> keys, std::vector<std::string> branch_keys, bool if_else) {
  Checkpoint c = cp("cp_3", CheckpointStatus::PENDING);
  for (auto& k : keys) c.sub_assertions.push_back({.description = "d", .store_key = k});
  if (if_else) {
    c.eval_type = "if_else";
    ConditionalBranch b;
    for (auto& k : branch_keys) b.sub_checks.push_back({.description = "d", .store_key = k});
    c.branches = ConditionalBranches{.branches = {b}};
  }
  return c;
}

struct ProgressCase {
  std::string name;
  std::vector<HistoryEntry> history;
  std::vector<Checkpoint> checkpoints;
  std::string expected;
};
void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }
class Progress : public testing::TestWithParam<ProgressCase> {};

// Step, limit and URL are fixed for all cases and must agree with kFirst.
TEST_P(Progress, Summary) {
  EXPECT_EQ(format_progress_summary(4, 30, "https://shop.test/cart", GetParam().history, GetParam().checkpoints),
            GetParam().expected);
}

const std::string kFirst = "Step 4/30 | URL: https://shop.test/cart";

// Sections without data are left out, so empty input gives the headline alone. In the tracker only
// PASSED checkpoints count as verified, which makes 2 of 5. Step 0 must be printed as "verified
// step 0" and not taken for a missing value. A pending checkpoint lists its keys if it has any and
// its description otherwise. For if-else, key a followed by branch keys b, a, c gives a, b, c.
INSTANTIATE_TEST_SUITE_P(
    Reasoning, Progress,
    testing::Values(
        ProgressCase{"empty_is_one_line", {}, {}, kFirst},
        ProgressCase{"failed_actions_counted", outcomes({true, false, false, false}), {},
                     kFirst + "\nActions: 4 completed (1 succeeded, 3 failed)"},
        ProgressCase{"checkpoint_tracker",
                     {},
                     {cp("cp_1", CheckpointStatus::PASSED, 0), cp("cp_2", CheckpointStatus::FAILED),
                      pending_with_keys({"a", "b"}, {}, false), cp("cp_4", CheckpointStatus::PENDING),
                      cp("cp_5", CheckpointStatus::PASSED)},
                     kFirst + "\nCheckpoints: 2/5 verified\n  [PASS] cp_1: \"cart shows 1 item\" (verified step 0)\n"
                              "  [FAIL] cp_2: \"cart shows 1 item\" (failed ?)\n  [    ] cp_3: analyze a, b -- pending\n"
                              "  [    ] cp_4: \"cart shows 1 item\" -- pending\n"
                              "  [PASS] cp_5: \"cart shows 1 item\" (verified ?)"},
        ProgressCase{"if_else_branch_keys_added_once",
                     {},
                     {pending_with_keys({"a"}, {"b", "a", "c"}, true)},
                     kFirst + "\nCheckpoints: 0/1 verified\n  [    ] cp_3: analyze a, b, c -- pending"}),
    [](const auto& info) { return info.param.name; });

TEST(ActionFeedback, NothingToSayIsNone) {
  EXPECT_EQ(format_action_feedback({}), std::nullopt);
  ActionFeedbackInputs in;
  in.last_assertion_failed = true;  // without results: nothing
  in.retry_count = 5;               // without an instruction: nothing
  in.vision_error = "";
  EXPECT_EQ(format_action_feedback(in), std::nullopt);
  ActionFeedbackInputs once;
  once.retry_count = 1;  // a single failure is no pattern yet
  // The instruction is set so that the retry count of 1 is the only thing holding the warning
  // back.
  once.last_action_instruction = "Click Buy";
  EXPECT_EQ(format_action_feedback(once), std::nullopt);
}

// Fills every input at once, so the comparison fixes the order of the items as well as their
// wording.
TEST(ActionFeedback, ItemsInTheirFixedOrder) {
  Json focus = {{"focused", true}, {"tag_name", "input"}, {"input_type", "search"},
                {"placeholder", "Search products"}, {"is_editable", true}};
  ActionFeedbackInputs in;
  in.dag_cycle_feedback = "- LOOP: A -> B -> A";
  in.deferred_action = "click Buy";
  in.last_assertion_failed = true;
  // The 80 characters exceed the limit of the assertion item, which shows the first 60.
  AssertionResult passed_one{.description = std::string(80, 'x')};  // only the flag decides
  // The first check has both values and prints them in parentheses. The second has only an
  // extracted value, and "only this" must not appear.
  passed_one.sub_results = {{.passed = true, .operator_ = "equals", .expected = "3", .extracted_value = "3"},
                            {.passed = false, .operator_ = "contains", .extracted_value = "only this"}};
  // Printed in capitals in front of the checks. One check passed, yet the item still says FAILED,
  // because last_assertion_failed is set.
  passed_one.composite_operator = "or";
  // Only the last result in the list is reported; "older" must not show up.
  in.assertion_results = {AssertionResult{.description = "older"}, passed_one};
  // The pending cp_2 yields no item; only passed and failed checkpoints do.
  in.checkpoints = {cp("cp_1", CheckpointStatus::PASSED), cp("cp_2", CheckpointStatus::PENDING),
                    cp("cp_3", CheckpointStatus::FAILED)};
  in.checkpoints[2].description = std::string(80, 'y');  // only the assertion item is cut
  // The inputs hold a plain pointer, so the JSON object has to outlive the call; here it is a
  // local of the same test.
  in.focus_info = &focus;
  in.step = 2;
  // Two is enough for the warning, whereas the test above shows that one is not.
  in.retry_count = 2;
  in.last_action_instruction = "Click the blue button";
  in.vision_error = "element not visible";
  EXPECT_EQ(format_action_feedback(in),
            "- LOOP: A -> B -> A\n"
            "- DEFERRED: Your previous action was overridden by the system: click Buy. If this action is still "
            "needed, re-issue it now.\n"
            "- Last assertion FAILED: \"" + std::string(60, 'x') +
                "\" -- [OR: equals=PASS (extracted=\"3\", expected=\"3\"), contains=FAIL]. Do NOT repeat.\n"
                "- Checkpoint cp_1 PASSED (do NOT re-assert): \"cart shows 1 item\"\n"
                "- Checkpoint cp_3 FAILED: \"" + std::string(80, 'y') +
                "\" -- fix the issue or try different approach\n"
                "- Focus after click: input[type=search] (placeholder: 'Search products') (editable, ready to type)\n"
                "- WARNING: \"Click the blue button\" failed 2 times -- try a DIFFERENT approach\n"
                "- Vision error: element not visible -- try scrolling or different description");
}

TEST(ActionFeedback, FocusOnlyAfterTheFirstStep) {
  Json missed = {{"focused", false}};
  ActionFeedbackInputs in;
  in.focus_info = &missed;
  // The focus information is already set, so the empty result is due to the step number alone.
  in.step = 1;
  EXPECT_EQ(format_action_feedback(in), std::nullopt);
  in.step = 2;
  EXPECT_EQ(format_action_feedback(in), "- Focus after click: NO element focused -- click may have missed target");
  // The number 1 is not read as "no element focused". With no tag name or editable flag given, the
  // text falls back to "unknown" and "NOT editable".
  Json plain = {{"focused", 1}};
  in.focus_info = &plain;
  EXPECT_EQ(format_action_feedback(in), "- Focus after click: unknown (NOT editable)");
  // The browser reports a focused element that is no input with null type
  // and placeholder: neither is shown.
  Json button = {{"focused", true}, {"tag_name", "button"}, {"input_type", nullptr}, {"placeholder", nullptr},
                 {"is_editable", false}};
  // Repoints the same inputs to another object, so step 2 still applies and only the focus data
  // differs.
  in.focus_info = &button;
  EXPECT_EQ(format_action_feedback(in), "- Focus after click: button (NOT editable)");
}

}  // namespace
