#pragma once
// How text lands inside generated Python: always as a literal that Python
// reads back as the very same string. The quote character can be fixed per
// call site so that ordinary text comes out exactly as the surrounding code
// has always written it.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace code_gen_framework::python::playwright {

// repr(text).
std::string py_literal(std::string_view text);
// repr(text), but between `quote` (' or ") whatever the text holds; the
// other quote character stays bare.
std::string py_quoted(std::string_view text, char quote);
// The step text inside a comment line: line breaks would end the comment.
std::string comment_text(std::string_view text);

// True for a dotted name of Python identifiers ("a", "os.path").
bool is_dotted_identifier(std::string_view name);

// Text that cannot be written as the Python it has to become (an import or
// an exception name that is not a dotted identifier).
class UnsafeNameError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// `name` when it is a dotted Python name; otherwise UnsafeNameError, naming
// `what`: a recorded name that becomes code must not be able to write its
// own statements.
std::string checked_name(std::string_view name, std::string_view what);

// `code`, or `<output_variable> = code` when a (checked) variable is named.
std::string assigned(const std::optional<std::string>& output_variable, std::string code);

// The argument list of a call from its positional and keyword parts.
std::string join_args(const std::string& args, const std::string& kwargs);

}  // namespace code_gen_framework::python::playwright
