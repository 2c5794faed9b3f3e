// A tiny program for the stack-dump test: arms the handler, starts a thread,
// signals itself and carries on. With the argument "child-mask" it instead
// starts a child after arming and prints the child's blocked-signal mask.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "ruvo_runner/entry.hpp"

int main(int argc, char** argv) {
  ruvo_runner::install_stack_dump_handler();
  if (argc > 1 && std::strcmp(argv[1], "child-mask") == 0) {
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execlp("grep", "grep", "SigBlk", "/proc/self/status", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    while (!stop) ::usleep(1000);
  });
  ::kill(::getpid(), SIGUSR1);
  // The dump interrupts sleeps; wait the whole time so every thread is reached.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (std::chrono::steady_clock::now() < until) ::usleep(1000);
  stop = true;
  worker.join();
  std::puts("still running");
  return 0;
}
