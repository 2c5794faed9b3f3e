#pragma once
// Helpers shared by the binding generator's value and control-flow tests: a
// generator set to one generation, hostile texts, and CPython runs that
// compile emitted statements or execute them against recording stand-ins of
// the binding.

#include "code_gen_framework/python/playwright/playwright_binding.hpp"
#include "code_gen_framework/python/playwright/python_syntax_check.hpp"
#include "tests/code_gen_framework/python/playwright/test_playwright_python_harness.hpp"
#include "tests/code_gen_framework/python/playwright/test_version_harness.hpp"

#include <string>
#include <vector>

namespace binding_values_test {

namespace ast = abstract_syntax_tree::node;
using code_gen_framework::python::playwright::for_version;
using code_gen_framework::python::playwright::PlaywrightBindingGenerator;
using pwgen_test::block;
using pwgen_test::expr;
using pwgen_test::stmt;

// The file generator checks its output with the parser that the embedding
// program installs; here the test interpreter's parser stands in.
using pwgen_test::cpython_syntax;

inline const bool kSyntaxCheckInstalled = [] {
  code_gen_framework::python::playwright::set_python_syntax_check(cpython_syntax);
  return true;
}();

// A generator as a run of `version` leaves it while its statements are
// emitted.
inline PlaywrightBindingGenerator binding(const std::string& version = "v4", bool export_mode = false) {
  PlaywrightBindingGenerator g(export_mode);
  g._pellan_version = version;
  g._pellan = for_version(version);
  g._statement_registry = &g._pellan->statement_registry();
  return g;
}

using pwgen_test::hostile_texts;

// Runs every snippet as the body of its own async function, with stand-ins
// that record what the binding receives: set_var records its name and value,
// var its template, ondrel.downloads_path its path, ondrel.locator its
// description, set_input_files its files, press its key and
// check_until_condition its condition. Returns one list of records per
// snippet (texts keep lone surrogates), or {"error": ...} for a snippet that
// does not compile.
inline base::pytext::Json record_runs(const std::vector<std::string>& snippets) {
  static const char* kRunner = R"PY(
import asyncio, contextlib, io, json, sys, textwrap
snippets = json.load(open(sys.argv[1], encoding="utf-8"))
got = []
def set_var(name, value):
    got.append(["set_var", name, value])
def var(template, path=None, transform=None):
    got.append(["var", template])
    return template
class _Element:
    async def set_input_files(self, files):
        got.append(["files", files])
    async def press(self, key):
        got.append(["press", key])
    async def type(self, text):
        got.append(["type", text])
class _Page:
    url = "https://a.test/"
    keyboard = _Element()
    async def wait_for_timeout(self, ms):
        pass
class ondrel:
    @staticmethod
    def downloads_path(path):
        got.append(["downloads_path", path])
        return path
    @staticmethod
    def locator(page, description=None):
        got.append(["locator", description])
        return _Element()
    @staticmethod
    async def check_until_condition(page, condition):
        got.append(["until", condition])
        return True
async def capture_visual_context(element):
    pass
out = []
for code in snippets:
    ns = {"set_var": set_var, "var": var, "ondrel": ondrel, "page": _Page(), "element": _Element(),
          "capture_visual_context": capture_visual_context}
    try:
        exec(compile("async def _t():\n" + textwrap.indent(code, "    ", lambda l: True) + "\n    pass\n",
                     "<emitted>", "exec"), ns)
    except SyntaxError as e:
        out.append({"error": "%s: %r" % (e.msg, e.text)})
        continue
    del got[:]
    with contextlib.redirect_stdout(io.StringIO()):
        asyncio.run(ns["_t"]())
    out.append(list(got))
print(json.dumps(out))
)PY";
  // pytext writes any lone surrogate a faulty emitter let through as an
  // escape, so such a snippet still reaches CPython and fails there.
  return base::pytext::loads(codegen_test::run_python(kRunner, base::pytext::dumps(base::pytext::Json(snippets))));
}

// Runs the snippets and compares each one's records with its expectation;
// messages go through pytext, which writes lone surrogates as escapes.
inline void expect_records(const std::vector<std::string>& snippets, const std::vector<base::pytext::Json>& expected) {
  const base::pytext::Json runs = record_runs(snippets);
  ASSERT_EQ(runs.size(), snippets.size());
  for (std::size_t i = 0; i < snippets.size(); ++i) {
    EXPECT_TRUE(runs[i] == expected[i]) << "got " << base::pytext::dumps(runs[i]) << "\nwanted "
                                        << base::pytext::dumps(expected[i]) << "\nfrom\n"
                                        << base::pytext::dumps(snippets[i]);
  }
}

}  // namespace binding_values_test
