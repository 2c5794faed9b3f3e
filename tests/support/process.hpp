#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct ProcessResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status; -1 when killed by a signal or the time-out
  bool timed_out = false;
};

struct ProcessOptions {
  // Bytes written to the child's standard input.
  std::string input{};
  // Keep standard input open after `input` until the child exits, as a parent
  // that still has more to say would.
  bool hold_stdin_open = false;
  std::vector<std::string> extra_env{};  // "NAME=value" entries added to the environment
  std::chrono::milliseconds timeout{20000};
};

// Runs argv[0] (a path) with the given arguments and collects both output streams.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

}  // namespace test_support
