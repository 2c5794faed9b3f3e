#include <cstdio>
#include <cstring>

#include "surety_agent/version.hpp"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::fputs(surety_agent::__version__, stdout);
      std::fputc('\n', stdout);
      return 0;
    }
  }
  std::fputs("surety-agent: the conversation loop is not part of this build yet\n", stderr);
  return 1;
}
