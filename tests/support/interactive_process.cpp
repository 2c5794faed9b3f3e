/*
 * Runs a child with three pipes so that a test can hold a conversation with it. Input and output
 * are handled on the caller's thread, while a background thread drains standard error from the
 * start, so a talkative child cannot block on a full error pipe. Output collects in a buffer from
 * which whole lines are handed out. The child is reaped once, by wait() or by the destructor, and
 * the recorded result answers later calls.
 */
#include "tests/support/interactive_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace test_support {

// The descriptors are the parent's pipe ends, with -1 meaning not open. The status stays -1 unless
// the child exits normally, which is how a death by signal or a time-out is told apart.
struct InteractiveProcess::Impl {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
  int err_fd = -1;
  std::string out_buf;
  bool out_eof = false;
  // Guards err, which the reader thread appends to while the test may be copying it.
  mutable std::mutex err_mu;
  std::string err;
  std::thread err_reader;
  bool reaped = false;
  int status = -1;
  std::optional<double> cpu;
};

InteractiveProcess::InteractiveProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env)
    : impl_(std::make_unique<Impl>()) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 lose the
  // flag and survive as 0, 1 and 2. A child that inherited the write end of its own input would
  // never see it end.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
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
  for (const auto& e : extra_env) env_store.push_back(e);
  // Pointers are taken only after env_store is complete, since adding strings can move the earlier
  // ones.
  std::vector<char*> env;
  for (auto& e : env_store) env.push_back(e.data());
  env.push_back(nullptr);
  // The child starts with the default SIGPIPE action, as under a shell, even
  // when this process ignores it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  int rc = posix_spawn(&impl_->pid, argv.at(0).c_str(), &fa, &attr, args.data(), env.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  // The parent gives up the child's ends; while it held a write end, reading that pipe would never
  // reach its end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    throw std::runtime_error("spawn " + argv[0] + ": " + std::strerror(rc));
  }
  // Applies to the whole process: writing to a child that has gone now fails with an error, which
  // write_line() reports as false.
  signal(SIGPIPE, SIG_IGN);
  impl_->in = in[1];
  impl_->out = out[0];
  impl_->err_fd = err[0];
  // The thread uses the raw pointer, so Impl must outlive it; the destructor joins the thread
  // before impl_ is released.
  Impl* impl = impl_.get();
  impl_->err_reader = std::thread([impl] {
    char buf[4096];
    for (;;) {
      ssize_t n = read(impl->err_fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // Locked for the append only, so err() does not wait while read() blocks.
      std::lock_guard lock(impl->err_mu);
      impl->err.append(buf, static_cast<size_t>(n));
    }
  });
}

InteractiveProcess::~InteractiveProcess() {
  // Killing comes before the join below, because the reader thread ends only when the error pipe
  // closes.
  if (!impl_->reaped && impl_->pid > 0) {
    kill(impl_->pid, SIGKILL);
    waitpid(impl_->pid, nullptr, 0);
  }
  close_stdin();
  if (impl_->err_reader.joinable()) impl_->err_reader.join();
  if (impl_->out >= 0) close(impl_->out);
  if (impl_->err_fd >= 0) close(impl_->err_fd);
}

bool InteractiveProcess::write_line(const std::string& line) {
  if (impl_->in < 0) return false;
  std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(impl_->in, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void InteractiveProcess::close_stdin() {
  if (impl_->in >= 0) {
    close(impl_->in);
    impl_->in = -1;
  }
}

void InteractiveProcess::close_stdout() {
  if (impl_->out >= 0) {
    close(impl_->out);
    impl_->out = -1;
  }
  // Lines already buffered can still be read; after them read_line() returns at once instead of
  // polling a closed descriptor.
  impl_->out_eof = true;
}

std::optional<std::string> InteractiveProcess::read_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The buffer is searched before the clock is checked. If "a\nb\n" arrives in one read, this
    // call returns "a" and the next returns "b" without polling, even with a zero timeout.
    size_t nl = impl_->out_buf.find('\n');
    if (nl != std::string::npos) {
      std::string line = impl_->out_buf.substr(0, nl);
      impl_->out_buf.erase(0, nl + 1);
      return line;
    }
    if (impl_->out_eof) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{impl_->out, POLLIN, 0};
    int rc = poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    // Nothing arrived in time; the deadline check at the top ends the loop.
    if (rc <= 0) continue;
    char buf[65536];
    ssize_t n = read(impl_->out, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      impl_->out_eof = true;
      continue;
    }
    impl_->out_buf.append(buf, static_cast<size_t>(n));
  }
}

std::optional<int> InteractiveProcess::wait(std::chrono::milliseconds timeout) {
  // A reaped process id may be given to another process, so it must not be waited for or killed
  // again.
  if (impl_->reaped) return impl_->status >= 0 ? std::optional<int>(impl_->status) : std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    rusage usage{};
    // wait4() also reports the resource usage of this one child, which waitpid() does not.
    pid_t r = wait4(impl_->pid, &st, WNOHANG, &usage);
    if (r == impl_->pid) {
      impl_->reaped = true;
      // Whole seconds and microseconds are summed apart: 1.25 s user and 0.5 s system give 1 +
      // 750000 / 1e6 = 1.75.
      impl_->cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                   (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
      if (WIFEXITED(st)) impl_->status = WEXITSTATUS(st);
      return impl_->status >= 0 ? std::optional<int>(impl_->status) : std::nullopt;
    }
    // Tested after a first look at the child, so a zero timeout still picks up one that has
    // already ended. On this path no CPU time is recorded.
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(impl_->pid, SIGKILL);
      waitpid(impl_->pid, nullptr, 0);
      impl_->reaped = true;
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::optional<double> InteractiveProcess::cpu_seconds() const { return impl_->cpu; }

std::string InteractiveProcess::err() const {
  std::lock_guard lock(impl_->err_mu);
  return impl_->err;
}

}  // namespace test_support
