#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "ruvo_runner/cli/harness.hpp"
#include "ruvo_runner/entry.hpp"
#include "ruvo_runner/version.hpp"

int main(int argc, char** argv) {
  // A reader of standard output that goes away must surface as a failed write
  // of the event writer, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  ruvo_runner::install_stack_dump_handler();
  // Output is written as UTF-8 bytes as it stands; the event writer emits pure
  // ASCII, so there is no stream encoding to switch.
  ruvo_runner::_ensure_ssl_ca_bundle();

  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::fputs("ruvo-runner ", stdout);
      std::fputs(ruvo_runner::__version__, stdout);
      std::fputc('\n', stdout);
      return 0;
    }
  }
  return ruvo_runner::cli::run_harness(ruvo_runner::cli::default_modes());
}
