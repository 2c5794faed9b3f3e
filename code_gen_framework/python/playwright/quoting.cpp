/*
 * Builds the small pieces of Python source from which scripts are put together: string literals,
 * comment text, names, assignments and argument lists. Free text is escaped to fit its place,
 * whereas a name cannot be escaped, so it is checked and refused with UnsafeNameError.
 */
#include "code_gen_framework/python/playwright/quoting.hpp"

#include "base/pytext.hpp"
#include "base/utf8.hpp"

namespace code_gen_framework::python::playwright {

std::string py_literal(std::string_view text) { return base::pytext::repr_str(text); }

std::string py_quoted(std::string_view text, char quote) { return base::pytext::repr_str_quoted(text, quote); }

std::string comment_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    // A line break would end the Python comment and leave the rest of the text to run as code, so
    // "a\nb" becomes "a b".
    if (c == '\n') {
      out += ' ';
    } else if (c == '\r') {
      // dropped
    } else if (c == '\0') {
      // A NUL byte makes the whole script unreadable for Python.
      out += "\\x00";
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      const base::utf8::Decoded d = base::utf8::decode_at(text, i, /*strict=*/true);
      if (d.valid) {
        out.append(text.substr(i, d.len));
      } else {
        // A lone surrogate or a stray byte cannot be written as UTF-8 source:
        // the comment shows it as repr would.
        std::string r = base::pytext::repr_str(text.substr(i, d.len));
        // repr_str puts a quote at each end; starting at 1 and taking size - 2 characters drops
        // both, so a 6-character result gives 4.
        out.append(r, 1, r.size() - 2);
      }
      i += d.len;
      continue;
    } else {
      out += c;
    }
    ++i;
  }
  return out;
}

bool is_dotted_identifier(std::string_view name) {
  if (name.empty()) return false;
  // True at the start and after each dot, where a letter or underscore must follow: "a.b1" passes,
  // while "1a", ".a", "a..b" and "a." fail.
  bool at_start = true;
  for (char c : name) {
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (c == '.') {
      if (at_start) return false;
      at_start = true;
    } else if (alpha || (digit && !at_start)) {
      at_start = false;
    } else {
      return false;
    }
  }
  return !at_start;
}

std::string checked_name(std::string_view name, std::string_view what) {
  if (!is_dotted_identifier(name)) {
    throw UnsafeNameError(std::string(what) + " is not a dotted Python name: " + py_literal(name));
  }
  return std::string(name);
}

std::string assigned(const std::optional<std::string>& output_variable, std::string code) {
  // Without a variable name the code stays a bare expression; with "x" and "f()" the result is "x
  // = f()".
  if (!output_variable || output_variable->empty()) return code;
  return checked_name(*output_variable, "output variable") + " = " + code;
}

std::string join_args(const std::string& args, const std::string& kwargs) {
  // Skipping the empty side avoids a stray comma; positional arguments go first, as Python
  // requires.
  if (args.empty()) return kwargs;
  if (kwargs.empty()) return args;
  return args + ", " + kwargs;
}

}  // namespace code_gen_framework::python::playwright
