/*
 * Runs the runner binary with different first input lines, arguments and kinds of standard input,
 * and checks exit status, output and error text. Each table row describes one run; the test builds
 * the argument list from it, wraps the command in a shell when a terminal is required, and then
 * compares the results. The pseudo-terminal has to outlive the child, so it is a local of the test
 * body created before the run.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.hpp"

namespace {

std::string runner() { return std::string(RUVO_BINARY_DIR) + "/ruvo-runner"; }

// A pseudo-terminal whose slave side can stand in for standard input.
class Pty {
 public:
  // The slave name is set after all three steps succeed, so an empty name tells the caller that no
  // terminal is available. O_NOCTTY keeps the terminal from becoming the controlling one of the
  // test process.
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) slave_ = ::ptsname(master_);
  }
  // Closing the master hangs up the terminal, so this must not happen while the child still uses
  // the slave.
  ~Pty() {
    if (master_ >= 0) ::close(master_);
  }
  const std::string& slave() const { return slave_; }

 private:
  int master_ = -1;
  std::string slave_;
};

struct Case {
  const char* name;
  const char* input;
  int status;
  const char* out_prefix;
  const char* args = "";          // space-separated arguments after the program name
  bool tty = false;               // standard input is a terminal
  const char* err_has = nullptr;  // a text standard error holds; "": empty; nullptr: not checked
};

class RunnerProcess : public ::testing::TestWithParam<Case> {};

TEST_P(RunnerProcess, ExitStatusAndOutputFollowTheFirstLine) {
  const auto& c = GetParam();
  std::vector<std::string> argv{runner()};
  std::istringstream words(c.args);
  for (std::string w; words >> w;) argv.push_back(w);
  Pty pty;
  if (c.tty) {
    ASSERT_FALSE(pty.slave().empty()) << "no pseudo-terminal available";
    // The runner path becomes $0 of the shell text and the remaining arguments become $@. The
    // redirection replaces the standard input the shell was given, and exec replaces the shell, so
    // the exit status seen is the runner's own.
    argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" < " + pty.slave()});
  }
  test_support::ProcessOptions o;
  o.input = c.input;
  o.timeout = std::chrono::milliseconds(10000);
  auto r = test_support::run_process(argv, o);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, c.status) << r.err;
  // An empty prefix matches whatever was printed, so rows with "" make no claim about the text.
  EXPECT_EQ(r.out.rfind(c.out_prefix, 0), 0u) << r.out;
  // The pointer is tested before it is read, because a null err_has means the error text is not
  // checked.
  if (c.err_has && *c.err_has == '\0') {
    EXPECT_EQ(r.err, "");
  } else if (c.err_has) {
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
  }
  // Standard output carries JSON lines only, never a trace.
  if (!r.out.empty()) {
    // If the first newline is also the last character, the output is exactly one complete line.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
  }
}

// Malformed JSON is reported with an empty error stream, while valid JSON that is not an object
// also leaves a crash message there. Both exit with 1, whereas a blank line or no input at all
// ends with 0.
INSTANTIATE_TEST_SUITE_P(
    Inputs, RunnerProcess,
    ::testing::Values(Case{"BlankLine", "\n", 0, "", "", false, ""}, Case{"NoInput", "", 0, "", "", false, ""},
                      Case{"BrokenJson", "{\"mode\": \n", 1, "{\"type\": \"error\", \"message\": \"Invalid JSON: ", "",
                           false, ""},
                      Case{"NotAnObject", "[1]\n", 1, "{\"type\": \"error\", \"message\": \"", "", false,
                           "ruvo-runner harness crashed"},
                      // Only the exact word "overlay" leads elsewhere; any other arguments are ignored.
                      Case{"OverlayInOtherCaseRunsTheHarness", "\n", 0, "", "Overlay status", false, ""},
                      Case{"OtherArgumentsAreIgnored", "[1]\n", 1, "{\"type\": \"error\", \"message\": \"", "run --x y",
                           false, "ruvo-runner harness crashed"},
                      Case{"ATerminalIsRefused", "", 1, "", "", true,
                           "ruvo-runner is a pure execution backend. Use pellan-cli for interactive mode.\n"},
                      Case{"TheVersionIsAnsweredOnATerminal", "", 0, "ruvo-runner 0.6.3\n", "--version", true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
