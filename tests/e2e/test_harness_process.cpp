#include <gtest/gtest.h>

#include <string>

#include "tests/support/process.hpp"

namespace {

std::string runner() { return std::string(RUVO_BINARY_DIR) + "/ruvo-runner"; }

struct Case {
  const char* name;
  const char* input;
  int status;
  const char* out_prefix;
};

class RunnerProcess : public ::testing::TestWithParam<Case> {};

TEST_P(RunnerProcess, ExitStatusAndOutputFollowTheFirstLine) {
  const auto& c = GetParam();
  test_support::ProcessOptions o;
  o.input = c.input;
  o.timeout = std::chrono::milliseconds(10000);
  auto r = test_support::run_process({runner()}, o);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(r.out.rfind(c.out_prefix, 0), 0u) << r.out;
  // Standard output carries JSON lines only, never a trace.
  if (!r.out.empty()) {
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, RunnerProcess,
    ::testing::Values(Case{"BlankLine", "\n", 0, ""}, Case{"NoInput", "", 0, ""},
                      Case{"BrokenJson", "{\"mode\": \n", 1, "{\"type\": \"error\", \"message\": \"Invalid JSON: "},
                      Case{"NotAnObject", "[1]\n", 1, "{\"type\": \"error\", \"message\": \""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
