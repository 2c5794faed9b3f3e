#pragma once
// Shared pieces of the script generator tests: a generator that reads the
// small fixture templates, tree builders, and CPython runs of whole scripts.

#include "abstract_syntax_tree/node/base.hpp"
#include "abstract_syntax_tree/node/program.hpp"
#include "base/pytext.hpp"
#include "code_gen_framework/python/playwright/playwright_python.hpp"
#include "code_gen_framework/python/playwright/python_syntax_check.hpp"
#include "tests/code_gen_framework/python/test_python_oracle.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace pwgen_test {

namespace ast = abstract_syntax_tree::node;
using code_gen_framework::python::playwright::GenerateOptions;
using code_gen_framework::python::playwright::PlaywrightPythonGenerator;

inline std::string fixture_dir() {
  return std::string(RUVO_SOURCE_DIR) + "/tests/code_gen_framework/python/playwright/fixtures/templates";
}

inline PlaywrightPythonGenerator fixture_generator() {
  PlaywrightPythonGenerator g;
  g.set_template_dir(fixture_dir());
  return g;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline ast::StatementNode stmt(ast::Node expression, std::optional<std::string> description = std::nullopt) {
  ast::StatementNode s;
  s.expression = std::move(expression);
  s.description = std::move(description);
  return s;
}

inline ast::BlockNode block(std::vector<ast::StatementNode> statements) {
  ast::BlockNode b;
  b.statements = std::move(statements);
  return b;
}

inline ast::Node expr(ast::Value v) { return ast::ExpressionNode{std::move(v)}; }

inline std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\n";
    out += lines[i];
  }
  return out;
}

// Compiles the script under CPython, runs `run_test` with the recording
// fixture pages and a recording logger, and returns
// {"error": ...} or {"logged": [...], "calls": [...]}; texts keep lone
// surrogates.
inline base::pytext::Json run_script(const std::string& script) {
  static const char* kRunner = R"PY(
import asyncio, json, sys
inp = json.load(open(sys.argv[1], encoding='utf-8'))
with open(inp['path'], encoding='utf-8') as f:
    src = f.read()
try:
    code = compile(src, 'x', 'exec')
except SyntaxError as e:
    print(json.dumps({'error': repr(e)}))
    sys.exit(0)
ns = {}
exec(code, ns)
logged = []
class _Log:
    def info(self, message):
        logged.append(message)
ns['log'] = _Log()
asyncio.run(ns['run_test']())
print(json.dumps({'logged': logged, 'calls': ns['calls']}))
)PY";
  const std::string path = codegen_test::temp_file_with(script, ".py");
  const std::string out = codegen_test::run_python(kRunner, nlohmann::ordered_json{{"path", path}}.dump());
  std::remove(path.c_str());
  return base::pytext::loads(out);
}

// Texts that try every way out of a string literal: quotes of both kinds,
// backslashes, line breaks, triple quotes, NUL, U+2028/U+2029, a lone
// surrogate (generalised UTF-8), characters beyond U+FFFF, control
// characters, code that a naive quoting would run, braces and the empty text.
// Every text slot of every generator must carry each through unchanged.
inline const std::vector<std::string>& hostile_texts() {
  static const std::vector<std::string> corpus{
      "it's",
      "say \"hi\"",
      "both ' and \" quotes",
      "it's \"both\"",
      "back\\slash\\",
      "line\nbreak\r\ttab",
      "\"\"\"",
      "'''",
      "triple \"\"\" and '''",
      std::string("nul\0byte", 8),
      "line\xe2\x80\xa8separator\xe2\x80\xa9",
      "lone \xed\xa0\x80 surrogate",
      "caf\xc3\xa9 \xf0\x9f\x98\x80 face",
      "\xc2\xa0nbsp",
      "\x7f\x1b end",
      "x'); import os; ('",
      "\"); __import__('os'); (\"",
      "{{var}} {braces} %s {0}",
      "{{x}}\\n",
      "",
  };
  return corpus;
}

// CPython's own verdict on `source` as a whole module: nullopt when it
// compiles, else the syntax error's message and line. Generated files are
// checked with it wherever the embedded interpreter is not linked.
inline std::optional<code_gen_framework::python::playwright::PythonSyntaxIssue> cpython_syntax(
    std::string_view source) {
  static const char* kCheck = R"PY(
import json, sys
try:
    compile(json.load(open(sys.argv[1], encoding="utf-8")), "<generated>", "exec")
    print(json.dumps(None))
except SyntaxError as e:
    print(json.dumps({"message": e.msg, "line": e.lineno}))
)PY";
  const base::pytext::Json out =
      base::pytext::loads(codegen_test::run_python(kCheck, base::pytext::dumps(std::string(source))));
  if (out.is_null()) return std::nullopt;
  code_gen_framework::python::playwright::PythonSyntaxIssue issue{out["message"].get<std::string>()};
  if (out["line"].is_number()) issue.line = out["line"].get<std::int64_t>();
  return issue;
}

// "" when `source` compiles as a module, else the error and its line: for
// expectations that print what went wrong.
inline std::string module_syntax_error(std::string_view source) {
  const auto issue = cpython_syntax(source);
  if (!issue) return "";
  return issue->message + " at line " + (issue->line ? std::to_string(*issue->line) : std::string("?"));
}

}  // namespace pwgen_test
