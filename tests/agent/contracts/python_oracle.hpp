#pragma once
// Runs a short script under the project's CPython with `input` on standard
// input and returns what it printed: where Python defines the right answer,
// the tests ask Python rather than restate it.

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace contracts_test {

inline std::string run_python(const std::string& script, const std::string& input) {
  char dir_template[] = "/tmp/contracts_oracle_XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (!dir) throw std::runtime_error("mkdtemp failed");
  const std::string script_path = std::string(dir) + "/oracle.py";
  const std::string input_path = std::string(dir) + "/input";
  std::ofstream(script_path, std::ios::binary) << script;
  std::ofstream(input_path, std::ios::binary) << input;
  const std::string command = std::string(RUVO_TEST_PYTHON) + " -X utf8 " + script_path + " < " + input_path;
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot start " RUVO_TEST_PYTHON);
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  const int status = pclose(pipe);
  std::filesystem::remove_all(dir);
  if (status != 0) throw std::runtime_error("the oracle script failed: " + script);
  return out;
}

}  // namespace contracts_test
