#pragma once
// Asks CPython (the test interpreter) for the right answer.

#include <string>

#include "tests/support/python_oracle.hpp"

namespace contracts_test {

using test_support::run_python;

}  // namespace contracts_test
