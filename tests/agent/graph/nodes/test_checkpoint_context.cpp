/*
 * Checks the checkpoint section of the prompt that format_cm_context builds from a status, an
 * atomic flag, the checkpoints and the completed steps. The result is optional, and the tests tell
 * "nothing to show" apart from text. Where there is text, recent passes and failures come first,
 * then the requests to call analyze, then the progress list. Small builders create the
 * checkpoints, and shared constants hold the long fixed passages so that each expectation spells
 * out mainly what its case adds. Most comparisons cover the whole string, which makes line breaks
 * between the sections part of what is tested.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/graph/nodes/checkpoint_context.hpp"

using namespace agent::graph;
using namespace agent::graph::nodes;

namespace {

// An empty key becomes a store_key without a value, which is how the tests build a sub-assertion
// that has nothing to analyze. The defaults give the plain visual form, whose query asks for the
// exact text value of the key.
CheckpointSubAssertion sub(std::string key, std::string type = "visual", std::string value_type = "literal") {
  return {.description = "the total", .store_key = key.empty() ? std::nullopt : std::optional(key),
          .analyze_type = std::move(type), .value_type = std::move(value_type)};
}

// The description is the same for every checkpoint, so "cart ok" in an expected progress line
// means that the description was shown instead of a list of keys.
Checkpoint cp(std::string id, CheckpointStatus status, std::vector<CheckpointSubAssertion> subs = {}) {
  return {.id = std::move(id), .description = "cart ok", .status = status, .sub_assertions = std::move(subs)};
}

// Precedes the first analyze request. It ends in a blank line, so an expectation can append the
// request directly.
const std::string kHeader =
    "REQUIRED ANALYZES \u2014 you MUST call analyze() for each key below.\n"
    "    Use the EXACT key names shown. The system matches on key names.\n"
    "    TIMING: Follow the CHECKPOINT SCHEDULE in your Objective section.\n"
    "    Do NOT analyze for a checkpoint until you have completed its prerequisite task step. If you are still "
    "navigating to the right page, focus on task steps FIRST.\n\n";
// Has no line break at its end, unlike kHeader, because a unit note, another request or the
// progress list may follow it; each expectation adds the breaks it needs.
const std::string kPage =
    "    Once on the correct page, analyze BEFORE clicking away. If you just navigated, use "
    "wait(until_condition='page content is loaded') FIRST.";

// The status, a pending checkpoint and a completed step are all passed in on purpose: with the
// atomic flag set, none of them may leak into the fixed instruction.
TEST(CheckpointContext, AtomicObjectiveIsOneFixedInstruction) {
  EXPECT_EQ(format_cm_context(CMStatus{.recently_passed = {"cp_1"}}, true, {cp("cp_1", CheckpointStatus::PENDING)},
                              std::set<std::int64_t>{1}),
            "ATOMIC OBJECTIVE \u2014 No checkpoints or assertions required.\n"
            "Perform the requested action and set status to 'continue'.\n"
            "The system will automatically complete after your action succeeds.\n"
            "Do NOT loop or repeat. One action, then done.");
}

TEST(CheckpointContext, NothingToShowIsNone) {
  EXPECT_EQ(format_cm_context(std::nullopt, false, {}, std::nullopt), std::nullopt);
  // An empty set of steps counts as nothing to show, just like a missing one.
  EXPECT_EQ(format_cm_context(std::nullopt, false, {}, std::set<std::int64_t>{}), std::nullopt);
  // The steps come out in ascending order because std::set sorts them: {3, 1} is printed as [1,
  // 3]. This line alone is enough to produce a result.
  EXPECT_EQ(format_cm_context(std::nullopt, false, {}, std::set<std::int64_t>{3, 1}),
            "Task Steps Completed: [1, 3]\n");
}

// The same two checkpoints are rendered twice, with only the status of cp_1 changed in between, so
// the analyze request for cp_final can only come from that change.
TEST(CheckpointContext, FinalCheckpointIsGatedUntilTheOthersPass) {
  std::vector<Checkpoint> cps{cp("cp_1", CheckpointStatus::FAILED, {sub("total")}),
                              cp("cp_final", CheckpointStatus::PENDING, {sub("done_flag")})};
  // While cp_1 is not passed, cp_final shows its description and done_flag is not mentioned. The
  // key "total" of the failed cp_1 is not requested either, so there is no kHeader at all. The
  // gate depends on more than list position: in AnalyzeFormsAndGuidance the last checkpoint, cp_2,
  // is requested while cp_1 is still pending.
  EXPECT_EQ(format_cm_context(CMStatus{.recently_passed = {"cp_0"}, .recently_failed = {"cp_1"}}, false, cps,
                              std::nullopt),
            "[JUST PASSED] Checkpoint cp_0 \u2014 verified, move on\n"
            "[JUST FAILED] Checkpoint cp_1 \u2014 fix before retrying\n"
            "Checkpoint progress: 0/2 verified\n"
            "  [FAIL] cp_1: \"cart ok\"\n"
            "  [    ] cp_final: \"cart ok\"");
  cps[0].status = CheckpointStatus::PASSED;
  // With cp_1 passed, the request for done_flag appears in both places: as an analyze call under
  // kHeader and as ANALYZE REQUIRED in the progress list.
  EXPECT_EQ(format_cm_context(std::nullopt, false, cps, std::nullopt),
            kHeader + "analyze(type=\"visual\", query=\"<extract exact text value for done_flag>\", key=\"done_flag\")\n" +
                kPage + "\n\nCheckpoint progress: 1/2 verified\n  [PASS] cp_1: \"cart ok\"\n"
                        "  [    ] cp_final: analyze done_flag \u2192 ANALYZE REQUIRED: 'done_flag'");
}

// Puts several forms into one text to fix their order as well as their wording: each request is
// followed directly by its own guidance. The page note follows the price request and is not
// repeated after the boolean one.
TEST(CheckpointContext, AnalyzeFormsAndGuidance) {
  // The second sub-assertion has an empty analyze type, which is rendered as "visual", and is
  // declared boolean, which the extraction setting below outweighs.
  Checkpoint extraction = cp("cp_1", CheckpointStatus::PENDING, {sub("qty", "condition"), sub("price", "", "boolean")});
  // Makes the query for price read "<extract value for price>" and replaces the boolean guidance
  // with the EXTRACTION note. The condition entry qty keeps its description as the query.
  extraction.eval_type = "extraction";
  // A step number other than zero turns the condition guidance from "call immediately" into "do
  // NOT call until AFTER completing task step 2".
  extraction.verify_after_step = 2;
  // Adds the unit note after the page note of this entry.
  extraction.sub_assertions[1].expected_unit = "EUR";
  // The apostrophe in the key tests quoting: keys in the progress list stand in single quotes, but
  // this one must switch to double quotes, giving "it's".
  Checkpoint boolean = cp("cp_2", CheckpointStatus::PENDING, {sub("it's", "visual", "boolean")});
  boolean.observe_only = true;
  // value() throws if the result is empty, so a missing section fails the test here instead of
  // comparing against nothing.
  const std::string text = format_cm_context(std::nullopt, false, {extraction, boolean}, std::nullopt).value();
  EXPECT_EQ(text,
            kHeader +
                "analyze(type=\"condition\", query=\"the total\", key=\"qty\")\n"
                "    CONDITION TYPE: No page interaction needed \u2014 but do NOT call until AFTER completing task step "
                "2. Focus on task steps first, then analyze.\n"
                "analyze(type=\"visual\", query=\"<extract value for price>\", key=\"price\")\n"
                "    EXTRACTION: Store the value \u2014 no assertion, no expected value. Once stored, this checkpoint "
                "auto-passes.\n" +
                kPage +
                "\n    UNIT CONVERSION: The system automatically converts to EUR. Extract the value AS DISPLAYED on the "
                "page \u2014 do NOT navigate away because it shows a different unit or currency.\n"
                "analyze(type=\"visual\", query=\"<is the total visible/present? answer true or false>\", "
                "key=\"it's\")\n"
                "    BOOLEAN CHECK: Extract only 'true' or 'false'. Do NOT extract the actual value/text/number \u2014 "
                "just whether the described element is visible on screen.\n"
                "    OBSERVE ONLY: When you analyze for this checkpoint, check the current page state AS-IS. Do NOT "
                "take any actions (click, type, navigate, scroll) to make this assertion true \u2014 just observe what "
                "is currently visible. BUT: complete ALL your task steps FIRST before analyzing. Do NOT skip remaining "
                "task steps to analyze early.\n\n"
                "Checkpoint progress: 0/2 verified\n"
                "  [    ] cp_1: analyze qty, price \u2192 ANALYZE REQUIRED: 'qty', 'price'\n"
                "  [    ] cp_2: analyze it's \u2192 ANALYZE REQUIRED: \"it's\"");
}

// Keys of an if-else checkpoint are gathered from its own sub-assertions first and then from its
// branches, each once. Here the keyless sub is skipped, "a" is taken, and the branches offer b, a,
// b, which leaves a, b.
TEST(CheckpointContext, IfElseBranchKeysOnceWithTheNote) {
  Checkpoint c = cp("cp_1", CheckpointStatus::PENDING, {sub(""), sub("a", "condition")});
  c.eval_type = "if_else";
  // Key b occurs in both branches and key a in both the sub-assertions and a branch, so both kinds
  // of duplicate are covered.
  c.branches = ConditionalBranches{.branches = {{.sub_checks = {sub("b", "condition"), sub("a", "condition")}},
                                                {.sub_checks = {sub("b", "condition")}}}};
  const std::string text = format_cm_context(std::nullopt, false, {c}, std::nullopt).value();
  const std::string immediate = "    CONDITION TYPE: No page interaction needed. Call analyze immediately with this "
                                "query \u2014 do NOT navigate or search.\n";
  // The guidance is repeated after each request, but the conditional note comes once, after the
  // last of them.
  EXPECT_EQ(text, kHeader + "analyze(type=\"condition\", query=\"the total\", key=\"a\")\n" + immediate +
                      "analyze(type=\"condition\", query=\"the total\", key=\"b\")\n" + immediate +
                      "    NOTE: This is a conditional checkpoint. Just ANALYZE the value and ensure the prerequisite "
                      "task step is marked complete via completed_task_step. The system will automatically evaluate "
                      "the if/else branches and dispatch the correct @ruvo child agent. Do NOT click, navigate, or act "
                      "based on the condition result yourself \u2014 that creates conflicting duplicate actions.\n\n"
                      "Checkpoint progress: 0/1 verified\n"
                      "  [    ] cp_1: analyze a, b \u2192 ANALYZE REQUIRED: 'a', 'b'");
}

// Holds the request for key "b" together with its guidance, so cases that use it must name their
// sub-assertion b and give it the type "condition".
const std::string kImmediate = "analyze(type=\"condition\", query=\"the total\", key=\"b\")\n"
                               "    CONDITION TYPE: No page interaction needed. Call analyze immediately with this "
                               "query \u2014 do NOT navigate or search.\n";
// Ends in a blank line, so the progress text can follow directly.
const std::string kNote = "    NOTE: This is a conditional checkpoint. Just ANALYZE the value and ensure the prerequisite "
                          "task step is marked complete via completed_task_step. The system will automatically "
                          "evaluate the if/else branches and dispatch the correct @ruvo child agent. Do NOT click, "
                          "navigate, or act based on the condition result yourself \u2014 that creates conflicting "
                          "duplicate actions.\n\n";

// Branches are optional here so that the table can tell a checkpoint with no branches from one
// that has them.
Checkpoint if_else(std::vector<CheckpointSubAssertion> subs, std::optional<ConditionalBranches> branches) {
  Checkpoint c = cp("cp_1", CheckpointStatus::PENDING, std::move(subs));
  c.eval_type = "if_else";
  c.branches = std::move(branches);
  return c;
}

struct SectionCase {
  std::string name;
  std::optional<CMStatus> cm_status;
  std::vector<Checkpoint> checkpoints;
  std::string expected;
};
void PrintTo(const SectionCase& c, std::ostream* os) { *os << c.name; }
class CheckpointSection : public testing::TestWithParam<SectionCase> {};

// The atomic flag is off and no completed steps are given, so the expected text of a case comes
// from its status and checkpoints alone.
TEST_P(CheckpointSection, Renders) {
  EXPECT_EQ(format_cm_context(GetParam().cm_status, false, GetParam().checkpoints, std::nullopt), GetParam().expected);
}

// Several cases mark the limits of a rule shown above. A lone cp_final is requested at once, since
// nothing else is left to pass. A status outside the enumeration gets the blank mark, counts as
// unverified and has its key k left out of the requests. The two if-else cases reach the same text
// by different routes: key b once through the branches, once through the sub-assertions. Recent
// results alone are enough to produce text, passes before failures and without a final line break.
INSTANTIATE_TEST_SUITE_P(
    CheckpointContext, CheckpointSection,
    testing::Values(
        SectionCase{"final_gated_while_another_is_pending", std::nullopt,
                    {cp("cp_1", CheckpointStatus::PENDING), cp("cp_final", CheckpointStatus::PENDING, {sub("k")})},
                    "Checkpoint progress: 0/2 verified\n  [    ] cp_1: \"cart ok\"\n  [    ] cp_final: \"cart ok\""},
        SectionCase{"final_alone_is_never_gated", std::nullopt,
                    {cp("cp_final", CheckpointStatus::PENDING, {sub("k")})},
                    kHeader + "analyze(type=\"visual\", query=\"<extract exact text value for k>\", key=\"k\")\n" +
                        kPage + "\n\nCheckpoint progress: 0/1 verified\n"
                                "  [    ] cp_final: analyze k \u2192 ANALYZE REQUIRED: 'k'"},
        SectionCase{"passed_alone_still_shows_progress", std::nullopt, {cp("cp_1", CheckpointStatus::PASSED)},
                    "Checkpoint progress: 1/1 verified\n  [PASS] cp_1: \"cart ok\""},
        SectionCase{"unknown_status_is_blank", std::nullopt,
                    {cp("cp_1", static_cast<CheckpointStatus>(7), {sub("k")})},
                    "Checkpoint progress: 0/1 verified\n  [    ] cp_1: \"cart ok\""},
        SectionCase{"recent_results_without_checkpoints", CMStatus{.recently_passed = {"cp_2", "cp_3"},
                                                                   .recently_failed = {"cp_1"}},
                    {},
                    "[JUST PASSED] Checkpoint cp_2 \u2014 verified, move on\n"
                    "[JUST PASSED] Checkpoint cp_3 \u2014 verified, move on\n"
                    "[JUST FAILED] Checkpoint cp_1 \u2014 fix before retrying"},
        SectionCase{"if_else_through_its_branches_only", std::nullopt,
                    {if_else({sub("")}, ConditionalBranches{.branches = {{.sub_checks = {sub("b", "condition")}},
                                                                         {.sub_checks = {sub("b", "condition")}}}})},
                    kHeader + kImmediate + kNote +
                        "Checkpoint progress: 0/1 verified\n  [    ] cp_1: analyze b \u2192 ANALYZE REQUIRED: 'b'"},
        SectionCase{"if_else_without_branches_through_its_sub_assertions", std::nullopt,
                    {if_else({sub("b", "condition")}, std::nullopt)},
                    kHeader + kImmediate + kNote +
                        "Checkpoint progress: 0/1 verified\n  [    ] cp_1: analyze b \u2192 ANALYZE REQUIRED: 'b'"},
        SectionCase{"a_zero_step_asks_for_analyze_at_once", std::nullopt,
                    {[] {
                      // The lambda is called on the spot because the step must be set after cp()
                      // has built the checkpoint, and an argument list has no room for statements.
                      Checkpoint c = cp("cp_1", CheckpointStatus::PENDING, {sub("b", "condition")});
                      // Zero is treated like no step at all: the guidance must be the immediate
                      // one and never mention "task step 0".
                      c.verify_after_step = 0;
                      return c;
                    }()},
                    kHeader + kImmediate +
                        "\nCheckpoint progress: 0/1 verified\n  [    ] cp_1: analyze b \u2192 ANALYZE REQUIRED: 'b'"}),
    [](const auto& info) { return info.param.name; });

// Unlike the if-else case, an ordinary checkpoint does not merge equal keys: two sub-assertions
// with the key t give two entries. A checkpoint whose only sub-assertion has no key falls back to
// its description.
TEST(CheckpointContext, RepeatedKeysStayAndVisualOnlyIsNotListed) {
  std::vector<Checkpoint> cps{cp("cp_1", CheckpointStatus::PENDING, {sub("t"), sub("t")}),
                              cp("cp_2", CheckpointStatus::PENDING, {sub("")})};
  // Only fragments are checked below, so this test does not depend on the wording of the guidance
  // around them.
  const std::string text = format_cm_context(std::nullopt, false, cps, std::nullopt).value();
  EXPECT_NE(text.find("  [    ] cp_1: analyze t, t \u2192 ANALYZE REQUIRED: 't', 't'"), std::string::npos);
  EXPECT_NE(text.find("  [    ] cp_2: \"cart ok\""), std::string::npos);
  // Both sub-assertions get their own entry.
  size_t entries = 0;
  // Each search starts one character after the previous hit; starting at the hit itself would find
  // it again and never end.
  for (size_t at = text.find("key=\"t\")"); at != std::string::npos; at = text.find("key=\"t\")", at + 1)) ++entries;
  EXPECT_EQ(entries, 2u);
}

}  // namespace
