#pragma once
// Asks CPython (the test interpreter) for the right answer.

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "tests/support/python_oracle.hpp"

namespace codegen_test {

using test_support::run_python;

// A temporary file holding `content`, for scripts that CPython compiles or runs by path.
inline std::string temp_file_with(const std::string& content, const char* suffix) {
  std::string path = ::testing::TempDir() + "codegen_oracle_XXXXXX" + suffix;
  const int fd = mkstemps(path.data(), static_cast<int>(std::string(suffix).size()));
  if (fd < 0) throw std::runtime_error("mkstemps failed");
  ::close(fd);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// The same with JSON in and JSON out.
inline nlohmann::ordered_json ask_python(const std::string& script, const nlohmann::ordered_json& input) {
  return nlohmann::ordered_json::parse(run_python(script, input.dump()));
}

}  // namespace codegen_test
