// A bifurcate run of ruvo-runner against the controller stand-in answering at
// once: wall time from spawn to the `run_end` line on standard output. The
// mode needs neither a browser nor the embedded interpreter, so this is the
// harness, the environment export, one step call and the event writer.
//
// Exits non-zero when a program is missing, a run fails or the median misses
// the target.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kWarmUp = 3;
constexpr int kRuns = 30;
constexpr double kTargetMs = 50.0;

// A pid of -1 means that nothing was started; main tests it before cleaning up.
struct Child {
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output
};

// Starts args[0] with the parent's environment plus env. The caller owns both returned descriptors
// and must wait for the pid.
Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int in[2], out[2];
  // Close-on-exec leaves the child only the copies that dup2 puts on 0 and 1. Otherwise it would
  // inherit the write end of its own input and never see the end of it, and later children would
  // hold the controller's pipes.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> a = args;
  std::vector<char*> argv;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> e;
  for (char** p = environ; *p; ++p) e.emplace_back(*p);
  for (const auto& extra : env) e.push_back(extra);
  std::vector<char*> envp;
  // Pointers are taken only once e is complete, because a growing vector moves its strings and
  // would leave earlier pointers dangling.
  for (auto& s : e) envp.push_back(s.data());
  envp.push_back(nullptr);
  Child c;
  const int rc = posix_spawn(&c.pid, a[0].c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent drops the child's ends; while it held out[1], reads from out[0] could never reach
  // the end.
  close(in[0]);
  close(out[1]);
  // posix_spawn returns its error number, so rc is used here and not errno.
  if (rc != 0) throw std::runtime_error("cannot start " + a[0] + ": " + std::strerror(rc));
  c.in = in[1];
  c.out = out[0];
  return c;
}

// A pipe may accept only part of the data, so the loop continues from the bytes already written.
void write_all(int fd, const std::string& s) {
  for (std::size_t done = 0; done < s.size();) {
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(std::string("write: ") + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
}

// Reads until `needle` has arrived (or the end); returns what was read.
std::string read_until(int fd, const std::string& needle) {
  std::string got;
  char buf[4096];
  // Searching all the text so far finds a needle split across two reads. Bytes that arrived after
  // the needle are part of the result and will not be read again.
  while (got.find(needle) == std::string::npos) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR) break;
  }
  return got;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

const char* kConfig =
    "{\"mode\": \"bifurcate\", \"objective\": \"Log in as {{user}}, add a book to the cart and check out\", "
    "\"auth\": {\"type\": \"bearer\", \"token\": \"bench\"}, \"variables\": {\"user\": {\"value\": \"ann\"}}}\n";

// The clock starts before the spawn, so process start-up counts, and stops when the marker
// arrives, before the child's exit is awaited.
double one_run(const std::string& runner, const std::vector<std::string>& env) {
  const auto start = std::chrono::steady_clock::now();
  Child c = spawn({runner}, env);
  write_all(c.in, kConfig);
  close(c.in);
  std::string out = read_until(c.out, "\"type\": \"run_end\"");
  const auto end = std::chrono::steady_clock::now();
  // Draining keeps the runner from blocking on a full pipe before it exits, and gives the checks
  // below the complete output.
  out += read_until(c.out, "\n\x01");  // the rest, to the end
  close(c.out);
  const int status = wait_for(c.pid);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the bifurcate run failed: " + out);
  // The match depends on the exact spacing and key order of the JSON. The two flows are the two
  // sub_objectives in the script that main writes.
  if (out.find("\"type\": \"bifurcation_result\", \"is_single_flow\": false, \"total_flows\": 2") == std::string::npos ||
      out.find("\"status\": \"passed\"") == std::string::npos) {
    throw std::runtime_error("unexpected output: " + out);
  }
  return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

int main() {
  const std::string runner = std::string(RUVO_BINARY_DIR) + "/ruvo-runner";
  const std::string fake = std::string(RUVO_BINARY_DIR) + "/tests/fake-controller";
  for (const auto& p : {runner, fake}) {
    if (access(p.c_str(), X_OK) != 0) {
      std::fprintf(stderr, "bench_bifurcate: %s is not built\n", p.c_str());
      return 1;
    }
  }
  // The process id keeps benchmarks running at the same time from sharing a script file.
  const auto script = std::filesystem::temp_directory_path() / ("bifurcate_bench_" + std::to_string(getpid()) + ".json");
  // The temporary stream closes at the end of this statement, so the script is on disk before the
  // controller starts.
  std::ofstream(script) << R"([{"default": true, "tool_calls": [{"name": "bifurcation_result", "arguments": {
      "is_single_flow": false, "sub_objectives": [
        {"objective": "Log in as {{user}}", "sequence_index": 0, "requires_clean_start": true, "estimated_steps": 4},
        {"objective": "Add a book to the cart and check out", "sequence_index": 1, "estimated_steps": 9}]}}],
      "credits_consumed": 0.5}])";
  int status = 0;
  Child controller;
  try {
    controller = spawn({fake, script.string()}, {});
    std::string first = read_until(controller.out, "\n");
    if (first.rfind("listening ", 0) != 0) throw std::runtime_error("the controller stand-in did not start: " + first);
    // "listening " is ten characters long, so for "listening 8080\n" the newline is at 14 and four
    // characters are taken.
    const std::string port = first.substr(10, first.find('\n') - 10);
    const std::string home = std::filesystem::temp_directory_path().string();
    const std::vector<std::string> env = {"ONDRELAI_BASE_URL=http://127.0.0.1:" + port + "/ruvo-controller/v1",
                                          "HOME=" + home};
    // Warm-up times are discarded, but a failed warm-up still throws and ends the benchmark.
    for (int i = 0; i < kWarmUp; ++i) one_run(runner, env);
    std::vector<double> ms;
    for (int i = 0; i < kRuns; ++i) ms.push_back(one_run(runner, env));
    std::sort(ms.begin(), ms.end());
    const std::size_t n = ms.size();
    // With 30 runs this is the mean of ms[14] and ms[15].
    const double median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
    // Nearest rank, rounded up: for 30 runs (270 + 9) / 10 is 27, so this is the 27th smallest
    // time, ms[26].
    const double p90 = ms[(n * 9 + 9) / 10 - 1];
    std::printf("ruvo-runner bifurcate run to run_end: median %.1f ms, p90 %.1f ms (target < %.0f ms)\n", median, p90,
                kTargetMs);
    std::fflush(stdout);
    // Only the median decides the exit status, and one exactly on the target fails; p90 is just
    // printed.
    if (median >= kTargetMs) status = 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_bifurcate: %s\n", e.what());
    status = 1;
  }
  if (controller.pid > 0) {
    close(controller.in);
    close(controller.out);
    wait_for(controller.pid);
  }
  std::filesystem::remove(script);
  return status;
}
