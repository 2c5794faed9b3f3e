#pragma once
// Python's own parser and compiler, run on generated source without
// executing it: the check that generators pass their output through.

#include "code_gen_framework/python/playwright/python_syntax_check.hpp"

#include <optional>
#include <string_view>

namespace ruvo_runner::browser::pw {

// The SyntaxError's msg and its one-based lineno (nullopt when None).
using SyntaxIssue = code_gen_framework::python::playwright::PythonSyntaxIssue;

// compile(source, filename, "exec") in the embedded interpreter (started on
// first use). nullopt when the source compiles; the SyntaxError
// (IndentationError and TabError are ones too) when it does not. Any other Python error is thrown as PythonError. Any
// thread may call it, the loop thread included: it only takes the GIL.
std::optional<SyntaxIssue> compile_check(std::string_view source, std::string_view filename = "<generated>");

// compile_check as the check the code generators verify their output with.
inline code_gen_framework::python::playwright::PythonSyntaxCheck embedded_syntax_check() {
  return [](std::string_view source) { return compile_check(source); };
}

}  // namespace ruvo_runner::browser::pw
