#pragma once
// Asks the test interpreter (CPython) for the right answer.

#include <string>

namespace test_support {

// Runs `script` under the test interpreter in UTF-8 mode. The script gets
// `input` both on standard input and as the file named by argv[1], whichever it
// prefers to read. Returns what it printed to standard output; throws
// std::runtime_error, carrying the script and its standard error, when it
// exits with an error.
std::string run_python(const std::string& script, const std::string& input = "");

}  // namespace test_support
