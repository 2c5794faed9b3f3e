#pragma once
// Shared pieces of the binding generator's action tests: a generator set up
// for one generation, statement rendering through the run's registry, and
// CPython runs of the emitted statements.

#include "code_gen_framework/python/playwright/playwright_binding.hpp"
#include "tests/code_gen_framework/python/playwright/test_playwright_python_harness.hpp"
#include "tests/code_gen_framework/python/playwright/test_version_harness.hpp"

#include <string>
#include <utility>
#include <vector>

namespace binding_actions_test {

namespace ast = abstract_syntax_tree::node;
namespace ui = abstract_syntax_tree::ui_types;
namespace pw = code_gen_framework::python::playwright;
using pw::PlaywrightBindingGenerator;
using pwgen_test::stmt;

enum class Mode { kBinding, kExport, kReplay };

// What one generation looks like to the emitters.
struct Gen {
  std::string version = "v4";
  Mode mode = Mode::kBinding;
  bool vision = false;
  std::optional<std::int64_t> timeout_ms{};
};

inline PlaywrightBindingGenerator generator(const Gen& s) {
  PlaywrightBindingGenerator g(s.mode == Mode::kExport);
  g._pellan_version = s.version;
  g._pellan = pw::for_version(s.version);
  g._statement_registry = &g._pellan_strategy().statement_registry();
  g._use_vision_api = s.vision;
  g._replay_mode = s.mode == Mode::kReplay;
  g._current_stmt_timeout_ms = s.timeout_ms;
  return g;
}

// The statement's text as the run's registry routes it.
inline std::string render(PlaywrightBindingGenerator& g, const ast::Node& node) {
  return g._generate_statement(stmt(node));
}

inline std::string render(const Gen& s, const ast::Node& node) {
  PlaywrightBindingGenerator g = generator(s);
  return render(g, node);
}

// The JSON text of a list of texts; lone surrogates travel as \ud800 escapes.
inline std::string json_texts(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ", ";
    base::pytext::dumps_str_to(out, texts[i]);
  }
  return out + "]";
}

using pwgen_test::hostile_texts;

// Runs each statement text as the body of an async test function that takes
// the page (tab statements assign it), with every
// name it uses standing for a recorder that accepts any attribute, call,
// await, index or arithmetic, and reports for each whether `expected` was
// among the texts passed to its calls (inside lists, tuples and mappings
// too). A statement that fails to compile or run reports the error.
inline std::vector<std::string> missing_texts(const std::vector<std::pair<std::string, std::string>>& cases) {
  static const char* kRunner = R"PY(
import asyncio, json, sys, textwrap
cases = json.loads(sys.stdin.read())
class R:
    def __init__(self, seen):
        self._seen = seen
    def __getattr__(self, name):
        return R(self._seen)
    def __call__(self, *args, **kwargs):
        collect(self._seen, args)
        collect(self._seen, kwargs)
        return R(self._seen)
    def __await__(self):
        if False:
            yield
        return self
    def __getitem__(self, key):
        return R(self._seen)
    def __bool__(self):
        return True
    def __len__(self):
        return 1
    def _num(self, other):
        return R(self._seen)
    __add__ = __radd__ = __sub__ = __rsub__ = __mul__ = __rmul__ = __truediv__ = __rtruediv__ = _num
def collect(seen, value):
    if isinstance(value, str):
        seen.append(value)
    elif isinstance(value, (list, tuple)):
        for v in value:
            collect(seen, v)
    elif isinstance(value, dict):
        for k, v in value.items():
            collect(seen, k)
            collect(seen, v)
out = []
for code, expected in zip(cases["code"], cases["expected"]):
    seen = []
    ns = {name: R(seen) for name in ("page", "ondrel", "element", "set_visual_context", "capture_visual_context",
                                     "_runtime_set_page", "Selector", "var", "set_var", "my_text")}
    try:
        exec("async def _t(page):\n" + textwrap.indent(code, "    ", lambda l: True) + "\n    pass\n", ns)
        asyncio.run(ns["_t"](ns["page"]))
    except Exception as e:
        out.append("error %r in %s" % (e, code))
        continue
    out.append("" if expected in seen else "missing %r in %s" % (expected, code))
print(json.dumps(out))
)PY";
  std::vector<std::string> code, expected;
  for (const auto& [c, e] : cases) {
    code.push_back(c);
    expected.push_back(e);
  }
  const std::string input = "{\"code\": " + json_texts(code) + ", \"expected\": " + json_texts(expected) + "}";
  const base::pytext::Json out = base::pytext::loads(codegen_test::run_python(kRunner, input));
  std::vector<std::string> result;
  for (const auto& e : out) result.push_back(e.get<std::string>());
  return result;
}

// Every statement text compiles as the body of an async function.
inline void expect_all_compile(const std::vector<std::string>& texts) {
  const std::vector<std::string> errors = codegen_test::compile_errors(texts);
  ASSERT_EQ(errors.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(errors[i], "") << texts[i];
}

inline void expect_all_found(const std::vector<std::pair<std::string, std::string>>& cases) {
  const std::vector<std::string> missing = missing_texts(cases);
  ASSERT_EQ(missing.size(), cases.size());
  for (const std::string& m : missing) EXPECT_EQ(m, "");
}

inline ast::Selector css(std::string value) {
  return ast::Selector(abstract_syntax_tree::action::SelectorKind(std::string("css")), std::move(value), 100, false);
}

}  // namespace binding_actions_test
