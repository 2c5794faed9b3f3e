#pragma once
// Python's own parser and compiler, run on generated source without
// executing it: the check that generators pass their output through.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ruvo_runner::browser::pw {

struct SyntaxIssue {
  std::string message{};             // the SyntaxError's msg
  std::optional<std::int64_t> line;  // its lineno, one-based; nullopt when None
};

// compile(source, filename, "exec") in the embedded interpreter (started on
// first use). nullopt when the source compiles; the SyntaxError
// (IndentationError and TabError are ones too) when it does not. Any other Python error is thrown as PythonError. Any
// thread may call it, the loop thread included: it only takes the GIL.
std::optional<SyntaxIssue> compile_check(std::string_view source, std::string_view filename = "<generated>");

}  // namespace ruvo_runner::browser::pw
