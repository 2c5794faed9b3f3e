#pragma once
// Asks CPython (the test interpreter) for the right answer: a script reads a
// JSON document from the file named by argv[1] and prints JSON.

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace codegen_test {

inline std::string temp_file_with(const std::string& content, const char* suffix) {
  std::string path = ::testing::TempDir() + "codegen_oracle_XXXXXX" + suffix;
  const int fd = mkstemps(path.data(), static_cast<int>(std::string(suffix).size()));
  if (fd < 0) throw std::runtime_error("mkstemps failed");
  ::close(fd);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

inline std::string run_python(const std::string& script, const std::string& input) {
  const std::string script_path = temp_file_with(script, ".py");
  const std::string input_path = temp_file_with(input, ".json");
  const std::string command = std::string("PYTHONIOENCODING=utf-8 ") + RUVO_TEST_PYTHON + " '" + script_path +
                              "' '" + input_path + "'";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("popen failed");
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = ::pclose(pipe);
  std::remove(script_path.c_str());
  std::remove(input_path.c_str());
  EXPECT_EQ(status, 0) << "python failed for:\n" << script;
  return out;
}

inline nlohmann::ordered_json ask_python(const std::string& script, const nlohmann::ordered_json& input) {
  return nlohmann::ordered_json::parse(run_python(script, input.dump()));
}

}  // namespace codegen_test
