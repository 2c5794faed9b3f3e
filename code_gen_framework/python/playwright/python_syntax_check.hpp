#pragma once
// The Python parser that checks generated scripts before they are handed
// out. Code generation has no interpreter of its own: the program that
// embeds one installs its check once at start-up, and every generator that
// verifies its output asks it.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace code_gen_framework::python::playwright {

// What the parser refused: its message and the one-based line of the source
// it points at (nullopt when it names none).
struct PythonSyntaxIssue {
  std::string message{};
  std::optional<std::int64_t> line{};
  bool operator==(const PythonSyntaxIssue&) const = default;
};

// Parses `source` as a Python module without running it: nullopt when it is
// valid, the issue when it has a syntax error (indentation errors included).
// Any other failure (the interpreter cannot start) is thrown.
using PythonSyntaxCheck = std::function<std::optional<PythonSyntaxIssue>(std::string_view source)>;

// No check has been installed, so generated code cannot be verified.
class NoPythonSyntaxCheck : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Installs the process-wide check (an empty one uninstalls). Thread-safe.
void set_python_syntax_check(PythonSyntaxCheck check);
bool has_python_syntax_check();
// Runs the installed check; throws NoPythonSyntaxCheck when there is none.
std::optional<PythonSyntaxIssue> check_python_syntax(std::string_view source);

}  // namespace code_gen_framework::python::playwright
