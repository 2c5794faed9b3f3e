/*
 * Pins the text that format_rich_history produces for a list of past actions and the assertion
 * results recorded for them. Each HistoryCase holds both inputs and the complete expected string,
 * and one parameterised test compares them exactly, so a changed space or line break fails a case.
 * entry() fills the fields shared by the cases, and with() adds the rarer ones inside the table.
 * In the expected text a line opens with "+" or "x", and that mark does not simply follow the
 * entry's success flag.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "agent/graph/nodes/action_history.hpp"

using namespace agent::graph;
using namespace agent::graph::nodes;
using agent::HistoryEntry;
using Json = nlohmann::ordered_json;

namespace {

// Fields not named here keep their defaults, so a case built from entry() alone shows how a line
// looks without error, goal, rationale or parameters.
HistoryEntry entry(std::int64_t step, std::string type, std::string instr, bool ok) {
  return {.step = step, .action_type = std::move(type), .action_instruction = std::move(instr), .success = ok};
}

struct HistoryCase {
  // Becomes part of the test's name through the lambda at the end of the instantiation, so it must
  // be unique in the table and hold only letters, digits and underscores, as GoogleTest requires.
  std::string name;
  std::vector<HistoryEntry> history;
  std::vector<AssertionResult> results;
  std::string expected;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name on failure
// instead of the raw bytes of the struct.
void PrintTo(const HistoryCase& c, std::ostream* os) { *os << c.name; }
class RichHistory : public testing::TestWithParam<HistoryCase> {};

TEST_P(RichHistory, Lines) {
  EXPECT_EQ(format_rich_history(GetParam().history, GetParam().results), GetParam().expected);
}

// Takes the entry by value, so the change touches a private copy that is then returned. That makes
// it usable as an expression inside testing::Values, where no statements can stand.
HistoryEntry with(HistoryEntry e, auto&& change) {
  change(e);
  return e;
}

// Shared sub-results: only the operator name and the PASS or FAIL verdict reach the expected
// lines, since no expected or extracted value is set.
const SubCheckResult kPass{.passed = true, .operator_ = "equals"};
const SubCheckResult kFail{.passed = false, .operator_ = "contains"};

// For assert entries the matching result outweighs the entry's own success flag. Step 7 has two
// results; the later, SKIPPED one wins, so the line is "x" and FAILED although the entry
// succeeded, and its blank composite operator is shown as AND. Steps 2 and 3 go the other way:
// success is false, yet a PASSED result gives "+". With no result for the step, as in step 4, the
// flag decides. An empty history yields the placeholder line even when results exist.
INSTANTIATE_TEST_SUITE_P(
    Reasoning, RichHistory,
    testing::Values(
        HistoryCase{"empty", {}, {AssertionResult{.step = 1}}, "  (No actions taken yet)"},
        HistoryCase{"later_result_of_a_step_decides",
                    {entry(7, "assert", "cart has 1", true)},
                    {AssertionResult{.status = AssertionStatus::PASSED, .sub_results = {kPass, kFail, kPass}, .step = 7},
                     AssertionResult{.status = AssertionStatus::SKIPPED, .sub_results = {kPass, kFail},
                                     .composite_operator = "", .step = 7}},
                    "x Step 7: assert \"cart has 1\" -> FAILED [AND: equals=PASS, contains=FAIL]"},
        HistoryCase{"error_result_is_failed",
                    {entry(8, "assert", "total shown", true)},
                    {AssertionResult{.status = AssertionStatus::ERROR, .step = 8}},
                    "x Step 8: assert \"total shown\" -> FAILED"},
        HistoryCase{"passed_result_counts_checks",
                    {entry(2, "assert", "a", false), entry(3, "assert", "b", false)},
                    {AssertionResult{.status = AssertionStatus::PASSED, .sub_results = {kPass, kFail, kPass}, .step = 2},
                     AssertionResult{.status = AssertionStatus::PASSED, .step = 3}},
                    "+ Step 2: assert \"a\" -> PASSED (3 checks passed)\n+ Step 3: assert \"b\" -> PASSED"},
        HistoryCase{"assert_without_result_uses_its_own_outcome",
                    {entry(4, "assert", "a", false)}, {}, "x Step 4: assert \"a\" -> FAILED"},
        HistoryCase{"analyze_and_wait_always_plus",
                    {with(entry(1, "analyze", "read price", false),
                          [](auto& e) {
                            // Neither this error nor the false success flag shows up: the expected
                            // line for analyze still starts with "+" and has no error text.
                            e.error = "boom";
                            // For analyze the key is printed before the quoted instruction, as
                            // key=price. The wait entries below read "ms" instead: 2.5 is printed
                            // as 2.5ms, and an entry without parameters reads 1000ms.
                            e.action_params = Json{{"key", "price"}};
                            // A goal is put in front of the action as "[Goal: check price]", after
                            // the step number.
                            e.current_goal = "check price";
                          }),
                     with(entry(2, "wait", "", false), [](auto& e) { e.action_params = Json{{"ms", 2.5}}; }),
                     entry(3, "wait", "", true)},
                    {},
                    "+ Step 1: [Goal: check price] analyze key=price \"read price\"\n+ Step 2: wait 2.5ms\n"
                    "+ Step 3: wait 1000ms"},
        HistoryCase{"failed_entry_with_error",
                    {with(entry(5, "click", "Buy", false),
                          [](auto& e) {
                            // On a click the error text replaces the outcome after the arrow. Its
                            // line break is kept as it is, so one entry can span several lines of
                            // output.
                            e.error = "timeout\nafter 5s";
                            // The rationale gets a line of its own below the action, indented by
                            // two spaces, and comes after the whole error text.
                            e.rationale = "try it";
                          })},
                    {},
                    "x Step 5: click \"Buy\" -> Error: timeout\nafter 5s\n  Rationale: try it"},
        HistoryCase{"typed_lines_ignore_failure_without_error",
                    {with(entry(1, "type", "type name", false), [](auto& e) { e.action_params = Json{{"text", "Ann"}}; }),
                     entry(2, "navigate", "https://a.test", true), entry(3, "scroll", "", false),
                     entry(4, "press_key", "Enter", true), entry(5, "tool_call", "lookup", false)},
                    {},
                    "+ Step 1: type \"Ann\" -> typed\n+ Step 2: navigate \"https://a.test\" -> URL changed\n"
                    "+ Step 3: scroll -> scrolled down\n+ Step 4: press_key \"Enter\" -> pressed\n"
                    "x Step 5: tool_call \"lookup\" -> failed"},
        HistoryCase{"click_targets",
                    {with(entry(1, "click", "Buy", true),
                          [](auto& e) {
                            // The source "dom" is what gives the "(DOM)" suffix. The two targets
                            // below carry no source and are shown as "(vision)".
                            e.click_target_feedback = Json{{"role", "button"}, {"name", "Buy"}, {"source", "dom"}};
                            // An explicit false adds ", no element focused" to the outcome while
                            // the line keeps its "+".
                            e.focus_after_action = Json{{"focused", false}};
                          }),
                     with(entry(2, "select", "Size", true),
                          [](auto& e) {
                            // The position hint appears in square brackets between the quoted name
                            // and the source.
                            e.click_target_feedback = Json{{"role", "combobox"}, {"name", "Size"},
                                                           {"position_hint", "top right"}};
                          }),
                     with(entry(3, "click", "Pay", true),
                          [](auto& e) {
                            // A disabled target overrides the success flag: the entry says true,
                            // but the line becomes "x" and ends in ", no effect". Step 4, which
                            // has no target feedback at all, falls back to "done".
                            e.click_target_feedback = Json{{"role", "button"}, {"name", "Pay"}, {"disabled", true}};
                          }),
                     entry(4, "click", "Home", true)},
                    {},
                    "+ Step 1: click \"Buy\" -> hit button \"Buy\" (DOM), no element focused\n"
                    "+ Step 2: select \"Size\" -> hit combobox \"Size\" [top right] (vision)\n"
                    "x Step 3: click \"Pay\" -> hit button \"Pay\" [disabled] (vision), no effect\n"
                    "+ Step 4: click \"Home\" -> done"},
        HistoryCase{"if_else_with_child_block",
                    {with(entry(6, "if_else", "", true),
                          [](auto& e) {
                            // The branch marked is_winner supplies both the condition and the
                            // action in the line; the losing branch "a" listed before it leaves no
                            // trace.
                            e.sub_results = Json::parse(
                                R"([{"is_winner":false,"condition":"a"},{"is_winner":true,"condition":"in stock","action":"@ruvo:buy"}])");
                            // The second child has a null success and no other fields. It must
                            // still be counted and printed, with "?" for the step and the type,
                            // empty quotes for the instruction and an "x" mark, rather than throw
                            // on the missing keys.
                            e.child_history = Json::parse(
                                R"([{"step":1,"action_type":"click","action_instruction":"Buy","success":true},{"success":null}])");
                            // Fixes the order of the parts: the rationale stands between the
                            // if-else line and the child block.
                            e.rationale = "branch";
                          }),
                     with(entry(7, "if_else", "", true),
                          [](auto& e) {
                            // With no winner the line reads "no branch matched" and is marked "x",
                            // even though the entry's success flag is true.
                            e.sub_results = Json::array();
                            // The child block is printed even when no branch matched. Child lines
                            // show type and quoted instruction only, so this wait reads wait ""
                            // and not wait 1000ms as it would at the top level.
                            e.child_history = Json::parse(
                                R"([{"step":1,"action_type":"wait","action_instruction":"","success":true}])");
                          })},
                    {},
                    "+ Step 6: if-else -> branch \"in stock\" won -> @ruvo:buy\n  Rationale: branch\n"
                    "  --- child agent (2 steps) ---\n  + child step 1: click \"Buy\"\n  x child step ?: ? \"\"\n"
                    "  --- end child ---\nx Step 7: if-else -> no branch matched\n"
                    "  --- child agent (1 steps) ---\n  + child step 1: wait \"\"\n  --- end child ---"},
        HistoryCase{"empty_goal_and_multi_line_rationale",
                    {with(entry(2, "press_key", "Escape", true),
                          [](auto& e) {
                            // An empty goal must behave like an absent one: the expected line has
                            // no "[Goal: ]" prefix.
                            e.current_goal = "";
                            // Only the first line of the rationale is indented; the text after the
                            // line break starts in column one.
                            e.rationale = "close the dialog\nthen retry";
                          })},
                    {},
                    "+ Step 2: press_key \"Escape\" -> pressed\n  Rationale: close the dialog\nthen retry"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
