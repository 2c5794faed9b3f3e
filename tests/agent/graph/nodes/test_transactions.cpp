/*
 * Table-driven checks of two functions: process_transaction_decision, which applies the
 * "transaction" member of a decision to the current transaction, and format_transaction_context,
 * which renders the current transaction and the closed ones as text. Each row of a table holds the
 * inputs and the exact expected result, and one parameterised body per table feeds the row to the
 * function and compares. Small helpers build the transactions, so that a row spells out only what
 * matters to it. The rows share constants but no changing state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "agent/graph/nodes/transactions.hpp"

using namespace agent::graph;
using namespace agent::graph::nodes;
using Json = nlohmann::ordered_json;

namespace {

// Starts at step 2 on purpose: the test body passes 7 as the current step, so a transaction that
// was kept can't be mistaken for one newly opened. The approach text comes back in the expected
// summaries, such as "Succeeded: use the menu".
Transaction active(std::string goal, std::int64_t steps, std::vector<FailedApproach> failed = {}) {
  // Designated initialisers have to follow the order in which the members are declared, so
  // reordering the members of Transaction breaks the initialisers here and in the tables.
  return {.goal = std::move(goal), .approach = "use the menu", .status = TransactionStatus::ACTIVE, .start_step = 2,
          .actions_taken = steps, .failed_approaches = std::move(failed)};
}

// A failure from before the current approach. It raises the expected approaches_tried by one: a
// transaction that holds it closes with 2, one without it closes with 1.
const FailedApproach kEarlier{.approach = "use search", .steps_taken = 1, .failure_reason = "no results"};

struct DirectiveCase {
  // Becomes part of the test's name through the lambda at the end of the table, so it must be
  // unique there and hold only letters, digits and underscores.
  std::string name;
  // Absent when no transaction exists yet. A succeed or a fail then closes nothing, and the goal
  // and approach sent along with such a fail open nothing either.
  std::optional<Transaction> before;
  Json directive;  // the decision's "transaction" member; null: none
  // Matters when a create meets an active transaction and declares no previous_status: true closes
  // the old one as succeeded, false closes it as an automatic failure.
  bool last_action_success;
  // Absent when no transaction is left. If the directive is missing, is an array, or has an action
  // such as "Create" with a capital or "switch", the active transaction stays and its count rises
  // by one, from 3 to 4. A transaction already FAILED is left as it is under "continue".
  std::optional<Transaction> after;
  // What this one call closes, without any earlier history. total_steps is the count as it stood,
  // with no step added for the closing itself: active("g", 3) closes with 3.
  std::vector<TransactionHistory> closed;
  // Read from completed_task_step when a transaction succeeds: the text "3" gives 3 and the number
  // 2.7 gives 2, while "3.0", "three", 1e30 and 18446744073709551615 give nothing, the last
  // because it exceeds a signed 64-bit integer. A succeed reports the step even without a
  // transaction. A create reports it when it closes an active transaction as succeeded, but not
  // when there was none or when the old one failed.
  std::optional<std::int64_t> completed;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name in its messages;
// without it a failing row would appear as raw bytes.
void PrintTo(const DirectiveCase& c, std::ostream* os) { *os << c.name; }

class Directive : public testing::TestWithParam<DirectiveCase> {};

TEST_P(Directive, AppliesToTheCurrentTransaction) {
  const DirectiveCase& c = GetParam();
  Json result = {{"status", "continue"}};
  // A null directive leaves the member out altogether, so the row tests a decision that lacks it
  // rather than one that holds null.
  if (!c.directive.is_null()) result["transaction"] = c.directive;
  // The 7 is the start step that a newly opened transaction must carry. opened_at_7 repeats the
  // number, so the two have to change together.
  TransactionOutcome out = process_transaction_decision(result, c.before, 7, c.last_action_success);
  EXPECT_EQ(out.current, c.after);
  EXPECT_EQ(out.closed, c.closed);
  EXPECT_EQ(out.completed_task_step, c.completed);
}

// The expected replacement after a create, or after a fail that names a new goal and approach: it
// begins at the current step with no actions counted. In the rows below, carried is filled when
// the replacement keeps the goal of a transaction that failed.
Transaction opened_at_7(std::string goal, std::string approach, std::vector<FailedApproach> carried = {}) {
  return {.goal = std::move(goal), .approach = std::move(approach), .status = TransactionStatus::ACTIVE,
          .start_step = 7, .actions_taken = 0, .failed_approaches = std::move(carried)};
}

// The fail and create rows turn on the goal. If it stays the same, the earlier failed approaches
// move into the replacement, and a failure declared by "fail" or by previous_status also adds the
// approach just given up. The automatic failure after a failed action carries the earlier ones
// alone: kEarlier, but not "use the menu". With another goal the list starts empty. A fail that
// names a goal but no approach closes the old transaction and opens nothing.
INSTANTIATE_TEST_SUITE_P(
    Transactions, Directive,
    testing::Values(
        DirectiveCase{"create_without_transaction", std::nullopt,
                      {{"action", "create"}, {"goal", "open cart"}, {"approach", "icon"}, {"completed_task_step", 1}},
                      true, opened_at_7("open cart", "icon"), {}, std::nullopt},
        DirectiveCase{"no_directive_counts_a_step", active("g", 3), nullptr, true, active("g", 4), {}, std::nullopt},
        DirectiveCase{"malformed_directive_counts_a_step", active("g", 3), Json::array({1}), true, active("g", 4), {},
                      std::nullopt},
        DirectiveCase{"other_action_text_continues", active("g", 3), {{"action", "Create"}}, true, active("g", 4), {},
                      std::nullopt},
        DirectiveCase{"succeed_closes",
                      active("g", 3, {kEarlier}),
                      {{"action", "succeed"}, {"completed_task_step", "3"}},
                      true,
                      std::nullopt,
                      {{.goal = "g", .final_status = TransactionStatus::SUCCEEDED, .total_steps = 3,
                        .approaches_tried = 2, .summary = "Succeeded: use the menu"}},
                      3},
        DirectiveCase{"succeed_without_transaction_still_reports_the_step", std::nullopt,
                      {{"action", "succeed"}, {"completed_task_step", 2.7}}, true, std::nullopt, {}, 2},
        DirectiveCase{"unreadable_task_step", std::nullopt, {{"action", "succeed"}, {"completed_task_step", "3.0"}},
                      true, std::nullopt, {}, std::nullopt},
        DirectiveCase{"task_step_in_words", std::nullopt, {{"action", "succeed"}, {"completed_task_step", "three"}},
                      true, std::nullopt, {}, std::nullopt},
        // Beyond what a step number can hold, as for such a text.
        DirectiveCase{"task_step_too_large", std::nullopt, {{"action", "succeed"}, {"completed_task_step", 1e30}},
                      true, std::nullopt, {}, std::nullopt},
        DirectiveCase{"task_step_too_large_integer", std::nullopt,
                      {{"action", "succeed"}, {"completed_task_step", 18446744073709551615ull}}, true, std::nullopt, {},
                      std::nullopt},
        DirectiveCase{"switch_continues", active("g", 3), {{"action", "switch"}}, true, active("g", 4), {},
                      std::nullopt},
        DirectiveCase{"closed_transaction_stays_under_continue",
                      Transaction{.goal = "x", .status = TransactionStatus::FAILED}, {{"action", "continue"}}, true,
                      Transaction{.goal = "x", .status = TransactionStatus::FAILED}, {}, std::nullopt},
        DirectiveCase{"fail_with_same_goal_carries_every_failed_approach",
                      active("g", 2, {kEarlier}),
                      {{"action", "fail"}, {"goal", "g"}, {"approach", "keyboard"}},
                      true,
                      opened_at_7("g", "keyboard",
                                  {kEarlier, {.approach = "use the menu", .steps_taken = 2,
                                              .failure_reason = "Approach did not work"}}),
                      {{.goal = "g", .final_status = TransactionStatus::FAILED, .total_steps = 2,
                        .approaches_tried = 2, .summary = "Failed: Approach did not work"}},
                      std::nullopt},
        DirectiveCase{"fail_with_goal_but_no_approach_leaves_none",
                      active("g", 1),
                      {{"action", "fail"}, {"goal", "g2"}, {"failure_reason", "greyed out"}},
                      true,
                      std::nullopt,
                      {{.goal = "g", .final_status = TransactionStatus::FAILED, .total_steps = 1,
                        .approaches_tried = 1, .summary = "Failed: greyed out"}},
                      std::nullopt},
        DirectiveCase{"fail_with_another_goal_starts_clean",
                      active("g", 2, {kEarlier}),
                      {{"action", "fail"}, {"goal", "other"}, {"approach", "keyboard"}, {"failure_reason", "r"}},
                      true,
                      opened_at_7("other", "keyboard"),
                      {{.goal = "g", .final_status = TransactionStatus::FAILED, .total_steps = 2,
                        .approaches_tried = 2, .summary = "Failed: r"}},
                      std::nullopt},
        DirectiveCase{"fail_without_active_transaction_ignores_the_replacement", std::nullopt,
                      {{"action", "fail"}, {"goal", "g"}, {"approach", "a"}}, true, std::nullopt, {}, std::nullopt},
        DirectiveCase{"create_over_active_after_success_closes_it_succeeded",
                      active("g", 4),
                      {{"action", "create"}, {"goal", "g"}, {"approach", "b"}, {"completed_task_step", 5}},
                      true,
                      opened_at_7("g", "b"),
                      {{.goal = "g", .final_status = TransactionStatus::SUCCEEDED, .total_steps = 4,
                        .approaches_tried = 1, .summary = "Succeeded: use the menu"}},
                      5},
        DirectiveCase{"create_after_failed_action_is_an_automatic_failure",
                      active("g", 4, {kEarlier}),
                      {{"action", "create"}, {"goal", "g"}, {"approach", "b"}, {"completed_task_step", 5}},
                      false,
                      opened_at_7("g", "b", {kEarlier}),
                      {{.goal = "g", .final_status = TransactionStatus::FAILED, .total_steps = 4,
                        .approaches_tried = 2, .summary = "Failed (auto): use the menu"}},
                      std::nullopt},
        DirectiveCase{"create_declaring_failure_carries_the_superseded_approach",
                      active("g", 2),
                      {{"action", "create"}, {"goal", "g"}, {"approach", "b"}, {"previous_status", "failed"},
                       {"completed_task_step", 5}},
                      true,
                      opened_at_7("g", "b",
                                  {{.approach = "use the menu", .steps_taken = 2,
                                    .failure_reason = "Superseded by new transaction (declared failed)"}}),
                      {{.goal = "g", .final_status = TransactionStatus::FAILED, .total_steps = 2,
                        .approaches_tried = 1, .summary = "Failed (superseded): use the menu"}},
                      std::nullopt},
        DirectiveCase{"create_with_another_goal_starts_clean",
                      active("g", 2, {kEarlier}),
                      {{"action", "create"}, {"goal", "other"}, {"approach", "b"}, {"previous_status", "failed"}},
                      true,
                      opened_at_7("other", "b"),
                      {{.goal = "g", .final_status = TransactionStatus::FAILED, .total_steps = 2,
                        .approaches_tried = 2, .summary = "Failed (superseded): use the menu"}},
                      std::nullopt}),
    [](const auto& info) { return info.param.name; });

struct SectionCase {
  std::string name;
  std::optional<Transaction> current;
  // Oldest first. The renderer keeps this order and shows the last ten entries, so fourteen
  // entries come out as g5 to g14.
  std::vector<TransactionHistory> history;
  // Decides what an empty situation yields: with no transaction and no history, step 0 gives no
  // section and step 3 gives the demand to create one. An active transaction is rendered at step 0
  // as well.
  std::int64_t step;
  // Expected in the text once the active transaction has counted an action: with 0 steps it is
  // dropped, with 4 it follows after a blank line.
  std::optional<std::string> last_action;
  // The whole text. Absent means that no section is produced at all, which the comparison keeps
  // apart from an empty text.
  std::optional<std::string> expected;
};

void PrintTo(const SectionCase& c, std::ostream* os) { *os << c.name; }

class Section : public testing::TestWithParam<SectionCase> {};

TEST_P(Section, Renders) {
  const SectionCase& c = GetParam();
  // Compares character by character, indentation and line breaks included, so any change of
  // wording in the renderer has to be repeated in the table.
  EXPECT_EQ(format_transaction_context(c.current, c.history, c.step, c.last_action), c.expected);
}

// Makes entries g1 to gn, odd ones succeeded and even ones failed, so that the marks [OK] and
// [FAIL] alternate in the rendered list.
std::vector<TransactionHistory> closed(int n) {
  std::vector<TransactionHistory> out;
  for (int i = 1; i <= n; ++i) {
    // Entry i has i steps, except the fifth, which has 1. Of fourteen entries g5 is the first one
    // shown, so that line checks both the cut to ten and the singular "1 step".
    out.push_back({.goal = "g" + std::to_string(i),
                   .final_status = i % 2 ? TransactionStatus::SUCCEEDED : TransactionStatus::FAILED,
                   .total_steps = i == 5 ? 1 : i});
  }
  return out;
}

// The goal given here and the approach fixed in active are spelled out again in kActiveHead, so a
// change to either must be made in both places.
Transaction with_steps(std::int64_t n) { return active("pay", n); }

// Also expected when a transaction is passed in but has already SUCCEEDED or FAILED, since only an
// ACTIVE one counts as current.
const std::string kNone = "No active transaction. You MUST create one for your next action.";
// Stops right before the step count, so a row appends the number and whatever follows it. As a
// std::string it also lets the rows join plain literals with +.
const std::string kActiveHead = "ACTIVE TRANSACTION: \"pay\"\n  Approach: use the menu\n  Steps taken: ";

// The step rows stand on both sides of each threshold: 4 gives no nudge, 5 and 7 give the note, 8
// and 9 the warning, 10 the urgent line. The texts name the threshold and not the count, so 7
// steps still read "5 steps" and 9 read "8+ steps". History comes before the current transaction,
// with a blank line between them, while failed approaches follow the step count directly.
INSTANTIATE_TEST_SUITE_P(
    Transactions, Section,
    testing::Values(
        SectionCase{"nothing_at_step_zero", std::nullopt, {}, 0, std::nullopt, std::nullopt},
        SectionCase{"transaction_at_step_zero", with_steps(0), {}, 0, std::nullopt, kActiveHead + "0"},
        SectionCase{"nothing_later", std::nullopt, {}, 3, std::nullopt, kNone},
        SectionCase{"closed_transaction_is_not_active",
                    Transaction{.goal = "x", .status = TransactionStatus::SUCCEEDED}, {}, 3, std::nullopt, kNone},
        SectionCase{"last_ten_of_fourteen", std::nullopt, closed(14), 3, std::nullopt,
                    "Recent transactions:\n  [OK] \"g5\" (1 step)\n  [FAIL] \"g6\" (6 steps)\n  [OK] \"g7\" (7 steps)\n"
                    "  [FAIL] \"g8\" (8 steps)\n  [OK] \"g9\" (9 steps)\n  [FAIL] \"g10\" (10 steps)\n"
                    "  [OK] \"g11\" (11 steps)\n  [FAIL] \"g12\" (12 steps)\n  [OK] \"g13\" (13 steps)\n"
                    "  [FAIL] \"g14\" (14 steps)\n\n" + kNone},
        SectionCase{"no_last_action_before_the_first_step", with_steps(0), {}, 3, "click: Pay", kActiveHead + "0"},
        SectionCase{"four_steps_no_nudge", with_steps(4), {}, 3, "click: Pay",
                    kActiveHead + "4\n\nLast action: click: Pay"},
        SectionCase{"failed_transaction_is_not_active",
                    Transaction{.goal = "x", .status = TransactionStatus::FAILED}, {}, 3, std::nullopt, kNone},
        SectionCase{"history_step_plurals", std::nullopt,
                    {{.goal = "a", .final_status = TransactionStatus::FAILED, .total_steps = 0},
                     {.goal = "b", .final_status = TransactionStatus::SUCCEEDED, .total_steps = 2}},
                    3, std::nullopt, "Recent transactions:\n  [FAIL] \"a\" (0 steps)\n  [OK] \"b\" (2 steps)\n\n" + kNone},
        SectionCase{"five_steps_note", with_steps(5), {}, 3, std::nullopt,
                    kActiveHead + "5\n\nNote: 5 steps on this sub-goal. Check if you're making progress."},
        SectionCase{"eight_steps_warning", with_steps(8), {}, 3, std::nullopt,
                    kActiveHead + "8\n\nWARNING: 8+ steps on this sub-goal. Consider whether the approach is working."},
        SectionCase{"seven_steps_note", with_steps(7), {}, 3, std::nullopt,
                    kActiveHead + "7\n\nNote: 5 steps on this sub-goal. Check if you're making progress."},
        SectionCase{"nine_steps_warning", with_steps(9), {}, 3, std::nullopt,
                    kActiveHead + "9\n\nWARNING: 8+ steps on this sub-goal. Consider whether the approach is working."},
        SectionCase{"ten_steps_urgent", with_steps(10), {}, 3, std::nullopt,
                    kActiveHead +
                        "10\n\nURGENT: 10+ steps on this sub-goal. Succeed or fail before taking another action."},
        SectionCase{"failed_approaches_listed",
                    active("pay", 1, {kEarlier, {.approach = "b", .steps_taken = 0, .failure_reason = "r"}}), {}, 3,
                    std::nullopt,
                    kActiveHead + "1\n  Failed approaches (DO NOT retry these):\n    - use search (1 step): no results\n"
                                  "    - b (0 steps): r"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
