// A tiny program for the stack-dump test: arms the handler, starts a thread,
// signals itself and carries on.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "ruvo_runner/entry.hpp"

int main() {
  ruvo_runner::install_stack_dump_handler();
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    while (!stop) ::usleep(1000);
  });
  ::kill(::getpid(), SIGUSR1);
  ::usleep(200000);
  stop = true;
  worker.join();
  std::puts("still running");
  return 0;
}
