/*
 * Tests the stopwatch on a clock that moves only when a test advances it, so durations come out
 * exact and no test has to sleep. Labels are started and stopped, the timer reads the time from
 * one callback and hands finished lines to another, and the recorded durations feed the per-step
 * and total reports. The last test uses the real clock.
 */
#include "agent/logging_utils.hpp"

#include "base/pytext.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace agent {
namespace {

using base::pytext::dumps;

// A timer on a hand-driven clock, its lines collected.
struct Fixture {
  double now = 1000.0;
  std::vector<std::string> lines;
  // Both callbacks capture this, so a Fixture must stay where it was built; a copy would keep
  // using the clock and lines of the original. The timer is declared last, so the members it
  // refers to exist before it and outlive it.
  TimeLogger timer{[this](std::string_view l) { lines.emplace_back(l); }, [this] { return now; }};

  // Records a duration without producing a line, because stop is told not to log. Tests of the
  // reports use it to fill in labels.
  void measure(const std::string& label, double seconds) {
    timer.start(label);
    now += seconds;
    timer.stop(label, false);
  }
};

// An unknown label yields 0.0 from stop and elapsed, but an empty optional from get_time, which is
// how a caller tells never measured from measured as zero.
TEST(TimeLogger, StopOfALabelNeverStartedRecordsNothing) {
  Fixture f;
  EXPECT_EQ(f.timer.stop("ghost"), 0.0);
  EXPECT_TRUE(f.lines.empty());
  EXPECT_FALSE(f.timer.get_time("ghost").has_value());
  EXPECT_EQ(f.timer.elapsed("ghost"), 0.0);
}

// The clock runs 1000, 1005 at the restart, 1007 when elapsed is read and 1008 at the stop.
// Counting from the restart gives 2 and then 3; counting from the first start would give 7 and 8.
TEST(TimeLogger, RestartMeasuresFromTheSecondStart) {
  Fixture f;
  f.timer.start("a");
  f.now += 5;
  f.timer.start("a");
  f.now += 2;
  EXPECT_DOUBLE_EQ(f.timer.elapsed("a"), 2.0);
  f.now += 1;
  EXPECT_DOUBLE_EQ(f.timer.stop("a"), 3.0);
  // A second stop finds nothing running and keeps the first duration.
  EXPECT_EQ(f.timer.stop("a"), 0.0);
  EXPECT_DOUBLE_EQ(*f.timer.get_time("a"), 3.0);
  ASSERT_EQ(f.lines.size(), 1u);
}

TEST(TimeLogger, StopwatchLineHasThreeDecimals) {
  Fixture f;
  f.timer.start("screenshot");
  f.now += 1.5;
  f.timer.stop("screenshot");
  f.timer.start("quiet");
  f.timer.stop("quiet", false);
  ASSERT_EQ(f.lines.size(), 1u);
  EXPECT_EQ(f.lines[0], "\u23F1\uFE0F  [screenshot] completed in 1.500s");
  // Suppressing the line does not suppress the record.
  EXPECT_TRUE(f.timer.get_time("quiet").has_value());
}

TEST(TimeLogger, ALaterStopReplacesTheDurationAndKeepsTheFirstPosition) {
  Fixture f;
  f.measure("b", 1);
  f.measure("a", 2);
  f.measure("b", 4);
  const auto times = f.timer.get_recorded_times();
  // Three measurements leave two entries, because the second "b" overwrites the value 1 with 4 and
  // keeps its place ahead of "a".
  ASSERT_EQ(times.size(), 2u);
  EXPECT_EQ(times[0].first, "b");
  EXPECT_DOUBLE_EQ(times[0].second, 4.0);
  EXPECT_EQ(times[1].first, "a");
  auto copy = f.timer.get_recorded_times();
  // Clearing the returned list must not touch the timer's own records.
  copy.clear();
  EXPECT_EQ(f.timer.get_recorded_times().size(), 2u);
}

// Fixes the order of work inside stop: the duration is stored, then the line is written, and only
// then is the label dropped. When the writer throws, the time is already saved and the label still
// counts from its start at 0, hence 3.0 below.
TEST(TimeLogger, AFailingWriterLeavesTheDurationRecordedAndTheLabelRunning) {
  double now = 0;
  TimeLogger timer([](std::string_view) { throw std::runtime_error("writer down"); }, [&] { return now; });
  timer.start("x");
  now = 2;
  EXPECT_THROW(timer.stop("x"), std::runtime_error);
  EXPECT_DOUBLE_EQ(*timer.get_time("x"), 2.0);
  now = 3;
  EXPECT_DOUBLE_EQ(timer.elapsed("x"), 3.0);
}

// Seconds become whole milliseconds by cutting off the rest: 1.2349 gives 1234 and 0.0004 gives 0.
// A missing label reads as 0, except for vision, which is null when the step had none.
TEST(TimeLogger, StepTimingsListConsecutiveStepsWithWholeMilliseconds) {
  Fixture f;
  f.measure("step_1_total", 3);
  f.measure("step_1_screenshot", 1.2349);
  f.measure("step_1_reasoning_api", 0.0004);
  f.measure("step_1_action", 0.25);
  f.measure("step_1_wait", 0.5);
  f.measure("step_1_vision_api", 0.75);
  f.measure("step_2_reasoning_api", 0.1);  // a step with only its reasoning label
  f.measure("step_4_total", 1);            // step 3 is missing: step 4 is not listed
  EXPECT_EQ(dumps(f.timer.get_step_timings()),
            R"([{"step": 1, "screenshot_ms": 1234, "reasoning_api_ms": 0, "vision_api_ms": 750, )"
            R"("action_ms": 250, "wait_ms": 500}, {"step": 2, "screenshot_ms": 0, "reasoning_api_ms": 100, )"
            R"("vision_api_ms": null, "action_ms": 0, "wait_ms": 0}])");
}

TEST(TimeLogger, SummaryAddsTruncatedReasoningAndVisionLabels) {
  Fixture f;
  EXPECT_EQ(dumps(f.timer.get_step_timings()), "[]");
  EXPECT_EQ(dumps(f.timer.get_timing_summary()),
            R"({"total_execution_ms": 0, "browser_startup_ms": 0, "browser_shutdown_ms": 0, )"
            R"("graph_execution_ms": 0, "total_reasoning_ms": 0, "total_vision_ms": 0})");
  f.measure("total_execution", 12.3456);
  f.measure("browser_startup", 0.9999);
  f.measure("graph_execution", 10);
  // Truncation happens per label, before adding: two reasoning times of 1.5 ms count as 1 each and
  // total 2, where adding first would give 3.
  f.measure("step_1_reasoning_api", 0.0015);
  f.measure("step_2_reasoning_api_retry", 0.0015);  // containment anywhere counts
  f.measure("step_1_vision_api", 0.0105);
  f.measure("reasoning_api", 5);  // no leading underscore: not counted
  EXPECT_EQ(dumps(f.timer.get_timing_summary()),
            R"({"total_execution_ms": 12345, "browser_startup_ms": 999, "browser_shutdown_ms": 0, )"
            R"("graph_execution_ms": 10000, "total_reasoning_ms": 2, "total_vision_ms": 10})");
}

// No clock is passed, so the timer uses its default. The bounds are loose because the real
// duration varies.
TEST(TimeLogger, RealClockMeasuresForward) {
  std::vector<std::string> lines;
  TimeLogger timer([&](std::string_view l) { lines.emplace_back(l); });
  timer.start("r");
  const double d = timer.stop("r");
  EXPECT_GE(d, 0.0);
  EXPECT_LT(d, 1.0);
}

}  // namespace
}  // namespace agent
