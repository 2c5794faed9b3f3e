#pragma once
// A child process that a test keeps talking to: lines written to its standard
// input at any time, its standard output read line by line as it arrives, its
// standard error collected in the background.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

class InteractiveProcess {
 public:
  // Starts argv[0] (a path); `extra_env` entries ("NAME=value") are added to the environment.
  InteractiveProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {});
  // Kills the child if it is still running.
  ~InteractiveProcess();
  InteractiveProcess(const InteractiveProcess&) = delete;
  InteractiveProcess& operator=(const InteractiveProcess&) = delete;

  // Writes `line` and a line feed; false when the child no longer reads.
  bool write_line(const std::string& line);
  void close_stdin();
  // Stops reading the child's standard output: its later writes fail.
  void close_stdout();

  // The next line of standard output without its line feed; nullopt at end of
  // output or when nothing complete arrived within `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);

  // Waits for the exit status; nullopt (after killing the child) on time-out
  // or when a signal ended it.
  std::optional<int> wait(std::chrono::milliseconds timeout);

  // User plus system CPU time of the child, once wait() has reaped it.
  std::optional<double> cpu_seconds() const;

  // Everything the child wrote to standard error so far.
  std::string err() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace test_support
