/*
 * Runs the built programs with --version in several argument positions and expects the exact
 * output, exit status zero and no timeout. Each case holds a whole command line, which the test
 * splits into argv before turning the first word into a path under RUVO_BINARY_DIR.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/process.hpp"

namespace {

struct VersionCase {
  const char* name;
  const char* args;
  const char* expected;
};

class VersionLine : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionLine, PrintsVersionAndExitsZeroWithoutReadingInput) {
  // Standard input is held open: the version answer must not wait on it.
  const auto& c = GetParam();
  std::vector<std::string> argv;
  std::string args = c.args;
  // Splits on single spaces, so "ruvo-runner a b --version" gives four arguments; a doubled space
  // would add an empty one. After the last word pos becomes npos, which ends the loop.
  for (size_t pos = 0; pos != std::string::npos;) {
    size_t next = args.find(' ', pos);
    argv.push_back(args.substr(pos, next == std::string::npos ? next : next - pos));
    pos = next == std::string::npos ? next : next + 1;
  }
  argv[0] = std::string(RUVO_BINARY_DIR) + "/" + argv[0];
  test_support::ProcessOptions opts;
  opts.hold_stdin_open = true;
  opts.timeout = std::chrono::milliseconds(5000);
  auto r = test_support::run_process(argv, opts);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, c.expected);
}

// The name becomes part of the test's name, so gtest needs it unique and free of spaces or dashes.
INSTANTIATE_TEST_SUITE_P(
    Programs, VersionLine,
    ::testing::Values(
        VersionCase{"RunnerAlone", "ruvo-runner --version", "ruvo-runner 0.6.3\n"},
        VersionCase{"RunnerWithOverlay", "ruvo-runner overlay --version", "ruvo-runner 0.6.3\n"},
        VersionCase{"RunnerLastArgument", "ruvo-runner a b --version", "ruvo-runner 0.6.3\n"},
        VersionCase{"SuretyAlone", "surety-agent --version", "0.6.3\n"},
        VersionCase{"SuretyAmongOthers", "surety-agent x --version y", "0.6.3\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
