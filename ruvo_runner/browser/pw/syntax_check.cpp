#include "ruvo_runner/browser/pw/syntax_check.hpp"

#include "ruvo_runner/browser/pw/python_internal.hpp"

namespace ruvo_runner::browser::pw {

namespace py = pybind11;

std::optional<SyntaxIssue> compile_check(std::string_view source, std::string_view filename) {
  return detail::with_gil([&]() -> std::optional<SyntaxIssue> {
    py::module_ builtins = py::module_::import("builtins");
    // A str compiles faster than bytes (no second decoding pass in the
    // tokenizer); text that is not UTF-8 goes in as bytes, so that Python
    // reports it as the syntax error it would be in a source file.
    py::object text = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(source.data(), static_cast<Py_ssize_t>(source.size()), "strict"));
    if (!text) {
      PyErr_Clear();
      text = py::bytes(source.data(), source.size());
    }
    py::str name(filename.data(), filename.size());
    try {
      builtins.attr("compile")(text, name, "exec", py::arg("dont_inherit") = true);
      return std::nullopt;
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_SyntaxError)) throw;
      const py::object error = e.value();
      SyntaxIssue issue;
      const py::object msg = error.attr("msg");
      issue.message = msg.is_none() ? std::string() : detail::to_json(py::str(msg)).get<std::string>();
      const py::object lineno = error.attr("lineno");
      if (!lineno.is_none()) issue.line = lineno.cast<std::int64_t>();
      return issue;
    }
  });
}

}  // namespace ruvo_runner::browser::pw
