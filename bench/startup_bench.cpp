// Start-up time of the two programs: how long `<program> --version` takes
// from spawn to exit, the floor of every run the outer tool starts.
//
// Exits non-zero only when a program is missing or a run fails.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kWarmUp = 5;
constexpr int kRuns = 50;
constexpr double kTargetMs = 20.0;

// One run, in milliseconds. The program's standard output is read to the end
// (as the outer tool would) and must not be empty.
double time_one_run(const std::string& path) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::string arg0 = path, arg1 = "--version";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error("cannot start " + path + ": " + std::strerror(rc));
  }
  std::string output;
  char buf[256];
  for (;;) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n > 0) output.append(buf, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR) break;
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const auto end = std::chrono::steady_clock::now();

  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(path + " --version failed (status " + std::to_string(status) + ")");
  if (output.empty()) throw std::runtime_error(path + " --version printed nothing");
  return std::chrono::duration<double, std::milli>(end - start).count();
}

void bench(const std::string& program) {
  const std::string path = std::string(RUVO_BINARY_DIR) + "/" + program;
  if (access(path.c_str(), X_OK) != 0) throw std::runtime_error(path + " is not built");
  for (int i = 0; i < kWarmUp; ++i) time_one_run(path);
  std::vector<double> ms;
  for (int i = 0; i < kRuns; ++i) ms.push_back(time_one_run(path));
  std::sort(ms.begin(), ms.end());
  const std::size_t n = ms.size();
  const double median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
  // Nearest rank: the smallest sample with at least 90% of the samples at or below it.
  const double p90 = ms[(n * 9 + 9) / 10 - 1];
  std::printf("%s --version: median %.1f ms, p90 %.1f ms (target < %.0f ms)\n", program.c_str(), median, p90,
              kTargetMs);
  std::fflush(stdout);
}

}  // namespace

int main() {
  int status = 0;
  for (const char* program : {"ruvo-runner", "surety-agent"}) {
    try {
      bench(program);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench_startup: %s\n", e.what());
      status = 1;
    }
  }
  return status;
}
