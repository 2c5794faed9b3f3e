#pragma once
// Asks CPython (the test interpreter) for the right answer.

#include <nlohmann/json.hpp>

#include <string>

#include "tests/support/python_oracle.hpp"

namespace node_test {

using test_support::run_python;

// The same with JSON in and JSON out.
inline nlohmann::json ask_python(const std::string& script, const nlohmann::json& input) {
  return nlohmann::json::parse(run_python(script, input.dump()));
}

}  // namespace node_test
