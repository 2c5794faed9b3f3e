// fake-controller: the controller stand-in as a process, for tests that start
// the programs as processes.
//
//   fake-controller [SCRIPT.json] [--record FILE]
//
// Prints "listening <port>" as its first line of standard output, serves
// until its standard input closes, then (with --record) writes every request
// it received to FILE as a JSON list and exits.

#include "tests/fakes/controller/fake_controller.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

int usage() {
  std::cerr << "usage: fake-controller [SCRIPT.json] [--record FILE]\n";
  return 2;
}

nlohmann::ordered_json record_of(const test_fakes::RecordedRequest& r) {
  nlohmann::ordered_json headers = nlohmann::ordered_json::object();
  for (const auto& [name, value] : r.headers) {
    std::string lower = name;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!headers.contains(lower)) headers[lower] = value;
  }
  return {{"method", r.method},
          {"path", r.path},
          {"headers", std::move(headers)},
          {"body", r.json ? *r.json : nlohmann::ordered_json(r.body)},
          {"body_is_json", static_cast<bool>(r.json)}};
}

}  // namespace

int main(int argc, char** argv) {
  std::string script_path, record_path;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--record") {
      if (++i == argc) return usage();
      record_path = argv[i];
    } else if (!arg.empty() && arg[0] == '-') {
      return usage();
    } else if (script_path.empty()) {
      script_path = arg;
    } else {
      return usage();
    }
  }

  try {
    test_fakes::FakeController controller;
    if (!script_path.empty()) {
      std::ifstream in(script_path);
      if (!in) {
        std::cerr << "fake-controller: cannot read " << script_path << "\n";
        return 1;
      }
      controller.load_script(nlohmann::ordered_json::parse(in));
    }
    std::cout << "listening " << controller.port() << std::endl;

    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
    controller.stop();

    if (!record_path.empty()) {
      nlohmann::ordered_json all = nlohmann::ordered_json::array();
      for (const auto& r : controller.requests()) all.push_back(record_of(r));
      std::ofstream out(record_path);
      out << all.dump(2) << "\n";
      if (!out) {
        std::cerr << "fake-controller: cannot write " << record_path << "\n";
        return 1;
      }
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "fake-controller: " << e.what() << "\n";
    return 1;
  }
}
