#include <cstdio>
#include <cstring>

#include "ruvo_runner/version.hpp"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::fputs("ruvo-runner ", stdout);
      std::fputs(ruvo_runner::__version__, stdout);
      std::fputc('\n', stdout);
      return 0;
    }
  }
  std::fputs("ruvo-runner: the run harness is not part of this build yet\n", stderr);
  return 1;
}
