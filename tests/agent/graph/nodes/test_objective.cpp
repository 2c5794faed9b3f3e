/*
 * Tests the two functions that shape the objective text. strip_passed_schedule_entries takes a
 * plan and the checkpoints, removes the schedule lines of passed checkpoints and marks the steps
 * they name as done. build_checkpoint_driven_objective writes an objective that has no task steps,
 * only checkpoints and their branches. Both return plain text that is compared in full.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/graph/nodes/objective.hpp"

using namespace agent::graph;
using namespace agent::graph::nodes;

namespace {

Checkpoint cp(std::string id, CheckpointStatus status) { return {.id = std::move(id), .status = status}; }

// Built to trip loose matching: cp_1 is a prefix of cp_10 and step 1 is a prefix of step 12. The
// cp_10 line ends in a space after its number, and the cp_2 line has a letter where a number
// belongs.
const std::string kPlan =
    "TASK STEPS:\n"
    "  1. Open the shop\n"
    "  3. Add the mug\n"
    "  12. Pay\n"
    "\n"
    "CHECKPOINT SCHEDULE:\n"
    "  cp_1: cart count, after completing step 3\n"
    "  cp_10: total, after completing step 12 \n"
    "  cp_2: receipt, after completing step x";

struct StripCase {
  std::string name;
  std::vector<Checkpoint> checkpoints;
  std::string text;
  std::string expected;
};
void PrintTo(const StripCase& c, std::ostream* os) { *os << c.name; }
class ScheduleStripping : public testing::TestWithParam<StripCase> {};

// The input text is a parameter because some cases use short texts without the schedule header,
// where entries must be removed all the same.
TEST_P(ScheduleStripping, RemovesPassedEntriesAndMarksTheirSteps) {
  EXPECT_EQ(strip_passed_schedule_entries(GetParam().text, GetParam().checkpoints), GetParam().expected);
}

// Passing cp_1 removes its line and turns "3. Add the mug" into "3. [DONE] Add the mug", while
// cp_10 stays. Passing cp_10 marks step 12 and leaves step 1 alone. Once the last entry is gone,
// the header and the blank line before it go too. An entry without a readable step number is still
// removed but marks nothing, and a step already marked does not get a second [DONE].
INSTANTIATE_TEST_SUITE_P(
    Objective, ScheduleStripping,
    testing::Values(
        StripCase{"nothing_passed", {cp("cp_1", CheckpointStatus::FAILED)}, kPlan, kPlan},
        StripCase{"cp_1_does_not_take_cp_10",
                  {cp("cp_1", CheckpointStatus::PASSED)},
                  kPlan,
                  "TASK STEPS:\n  1. Open the shop\n  3. [DONE] Add the mug\n  12. Pay\n\nCHECKPOINT SCHEDULE:\n"
                  "  cp_10: total, after completing step 12 \n  cp_2: receipt, after completing step x"},
        StripCase{"two_digit_step_read_whole",
                  {cp("cp_10", CheckpointStatus::PASSED)},
                  kPlan,
                  "TASK STEPS:\n  1. Open the shop\n  3. Add the mug\n  12. [DONE] Pay\n\nCHECKPOINT SCHEDULE:\n"
                  "  cp_1: cart count, after completing step 3\n  cp_2: receipt, after completing step x"},
        StripCase{"last_entries_take_the_header_and_blank_line",
                  {cp("cp_1", CheckpointStatus::PASSED), cp("cp_10", CheckpointStatus::PASSED),
                   cp("cp_2", CheckpointStatus::PASSED)},
                  kPlan, "TASK STEPS:\n  1. Open the shop\n  3. [DONE] Add the mug\n  12. [DONE] Pay"},
        StripCase{"entry_without_a_number_marks_nothing",
                  {cp("cp_2", CheckpointStatus::PASSED)},
                  "  3. Add\ncp_2: after completing step x\ncp_3: later", "  3. Add\ncp_3: later"},
        StripCase{"entry_without_the_phrase_marks_nothing",
                  {cp("cp_3", CheckpointStatus::PASSED)},
                  "  3. Add\ncp_3: when the cart shows\ncp_30: later", "  3. Add\ncp_30: later"},
        StripCase{"done_line_stays", {cp("cp_1", CheckpointStatus::PASSED)},
                  "  3. [DONE] Add\ncp_1: after completing step 3", "  3. [DONE] Add"}),
    [](const auto& info) { return info.param.name; });

// Three checkpoints cover the fallbacks of the list that follows the fixed instructions.
TEST(CheckpointDrivenObjective, FixedLinesThenCheckpointsWithBranches) {
  // An empty evaluation type must be printed as "assertion", the same as the unset one of cp_3.
  Checkpoint plain{.id = "cp_1", .description = "price read", .eval_type = std::string()};
  Checkpoint branching{.id = "cp_2", .description = "stock decides", .eval_type = "if_else"};
  // The second branch has neither a condition nor an event and is rendered as "else → no action".
  // Branches are numbered from 1 in list order.
  branching.branches = ConditionalBranches{
      .branches = {{.custom_event = "@ruvo:buy it", .condition = "in stock"}, {.custom_event = ""}}};
  // Branches are present but the list is empty, so the checkpoint's line stands alone with nothing
  // beneath it.
  Checkpoint empty_branches{.id = "cp_3", .description = "d", .branches = ConditionalBranches{}};
  EXPECT_EQ(build_checkpoint_driven_objective({plain, branching, empty_branches}),
            "TASK STEPS: (none)\n\n"
            "All actions for this objective are conditional and handled by the checkpoint system.\n"
            "Your role:\n"
            "  1. Analyze the required values when prompted by the Checkpoint Status section.\n"
            "  2. Mark the prerequisite task step as complete via completed_task_step.\n"
            "The system will evaluate conditions and dispatch @ruvo child agents for branch actions.\n"
            "Do NOT perform branch actions (clicks, navigations) yourself \u2014 child agents handle those.\n"
            "After all checkpoints are resolved, the objective is complete.\n\n"
            "CHECKPOINTS:\n"
            "  cp_1 (assertion): \"price read\"\n"
            "  cp_2 (if_else): \"stock decides\"\n"
            "    branch 1: in stock \u2192 @ruvo:buy it\n"
            "    branch 2: else \u2192 no action\n"
            "  cp_3 (assertion): \"d\"");
}

}  // namespace
