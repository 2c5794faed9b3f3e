#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "code_gen_framework/python/playwright/python_syntax_check.hpp"
#include "ruvo_runner/browser/pw/syntax_check.hpp"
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
  // Generated scripts are checked with the embedded interpreter's own
  // parser. Installing the check starts nothing: the interpreter comes up on
  // the first check, if any.
  code_gen_framework::python::playwright::set_python_syntax_check(ruvo_runner::browser::pw::embedded_syntax_check());
  return ruvo_runner::cli::run_harness(ruvo_runner::cli::default_modes());
}
