#pragma once
// Asks the test interpreter (CPython) for the right answer: the script reads
// its input from the file named by argv[1] and prints its answer.

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace node_test {

inline std::string temp_file_with(const std::string& content, const char* suffix) {
  std::string path = ::testing::TempDir() + "node_oracle_XXXXXX" + suffix;
  int fd = mkstemps(path.data(), static_cast<int>(std::string(suffix).size()));
  if (fd < 0) throw std::runtime_error("mkstemps failed");
  ::close(fd);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// Runs `script` with `input` and returns what it printed; fails the test when
// the interpreter exits with an error.
inline std::string run_python(const std::string& script, const std::string& input) {
  const std::string script_path = temp_file_with(script, ".py");
  const std::string input_path = temp_file_with(input, ".txt");
  const std::string command =
      std::string(RUVO_TEST_PYTHON) + " '" + script_path + "' '" + input_path + "'";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("popen failed");
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = ::pclose(pipe);
  std::remove(script_path.c_str());
  std::remove(input_path.c_str());
  EXPECT_EQ(status, 0) << "python failed for: " << script;
  return out;
}

// The same with JSON in and JSON out.
inline nlohmann::json ask_python(const std::string& script, const nlohmann::json& input) {
  return nlohmann::json::parse(run_python(script, input.dump()));
}

}  // namespace node_test
