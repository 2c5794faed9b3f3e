/*
 * Runs a command to completion, feeding its input and collecting both output streams at once on a
 * single thread. One poll loop serves all three pipes, so neither side can block the other on a
 * full pipe, and it lasts until both outputs have ended or the deadline passes. Only then is the
 * child reaped and its exit status filled in.
 */
#include "tests/support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace test_support {

namespace {

// Both ends are close-on-exec, so the child keeps only the copies placed on 0, 1 and 2.
void make_pipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  int in[2], out[2], err[2];
  make_pipe(in);
  make_pipe(out);
  make_pipe(err);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
  for (const auto& e : options.extra_env) env_store.push_back(e);
  std::vector<char*> env;
  for (auto& e : env_store) env.push_back(e.data());
  env.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv.at(0).c_str(), &fa, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    throw std::runtime_error("spawn " + argv[0] + ": " + std::strerror(rc));
  }

  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  int in_fd = in[1];
  // With nothing to send, closing now lets a child that reads its input see the end at once.
  if (options.input.empty() && !options.hold_stdin_open) {
    close(in_fd);
    in_fd = -1;
  } else {
    // A blocking write of the whole input would wait for a child that is not
    // reading its standard input while it fills its output pipe.
    fcntl(in_fd, F_SETFL, fcntl(in_fd, F_GETFL) | O_NONBLOCK);
  }
  ProcessResult result;
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  int open_outputs = 2;
  while (open_outputs > 0) {
    pollfd fds[3];
    int n = 0;
    fds[n++] = {out[0], POLLIN, 0};
    fds[n++] = {err[0], POLLIN, 0};
    bool want_write = in_fd >= 0 && written < options.input.size();
    if (want_write) fds[n++] = {in_fd, POLLOUT, 0};
    // Recomputed from one fixed deadline, so a child that keeps printing cannot extend its time.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      result.timed_out = true;
      break;
    }
    if (poll(fds, n, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A finished stream has descriptor -1, which poll() ignores. POLLHUP also leads to a read,
      // since data may still be waiting; the stream counts as ended only when read() returns no
      // bytes.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(got));
      } else {
        close(fds[i].fd);
        (i == 0 ? out[0] : err[0]) = -1;
        --open_outputs;
      }
    }
    if (out[0] < 0 && err[0] < 0) break;
    // The third entry is filled in only when want_write is set, so that is tested first.
    if (want_write && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = write(in_fd, options.input.data() + written, options.input.size() - written);
      // The pipe may take only part: if 65536 of 100000 bytes fit, the next write starts at offset
      // 65536.
      if (put > 0) written += static_cast<size_t>(put);
      if (put < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (put < 0 || written == options.input.size()) {
        // After the last byte the pipe closes unless the caller wants it held open; a failed write
        // closes it either way.
        if (!options.hold_stdin_open || put < 0) {
          close(in_fd);
          in_fd = -1;
        }
      }
    }
    if (out[0] < 0) fds[0].fd = -1;
  }
  if (out[0] >= 0) close(out[0]);
  if (err[0] >= 0) close(err[0]);
  // A held-open input must close before waitpid(): a child that waits for its end would otherwise
  // never exit, and this call would never return.
  if (in_fd >= 0) close(in_fd);
  int st = 0;
  waitpid(pid, &st, 0);
  if (!result.timed_out && WIFEXITED(st)) result.status = WEXITSTATUS(st);
  return result;
}

}  // namespace test_support
