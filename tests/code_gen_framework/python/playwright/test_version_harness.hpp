#pragma once
// Runs emitted strategy code under CPython: every text must compile as the
// body of an async test function, and until-loops are executed against a
// scripted condition check to see what they do.

#include "code_gen_framework/python/playwright/version.hpp"

#include "../test_python_oracle.hpp"

#include <string>
#include <vector>

namespace codegen_test {

namespace ast = abstract_syntax_tree::node;

// Compiles each text as the body of an async function; returns "" for each
// that compiles, else the syntax error.
inline std::vector<std::string> compile_errors(const std::vector<std::string>& snippets) {
  const char* script = R"PY(
import json, sys, textwrap
out = []
for code in json.load(open(sys.argv[1], encoding="utf-8")):
    try:
        compile("async def _t():\n" + textwrap.indent(code, "    ", lambda l: True) + "\n    pass\n", "<emitted>", "exec")
        out.append("")
    except SyntaxError as e:
        out.append("%s: %r" % (e.msg, e.text))
print(json.dumps(out))
)PY";
  nlohmann::ordered_json input = snippets;
  std::vector<std::string> out;
  for (const auto& e : ask_python(script, input)) out.push_back(e.get<std::string>());
  return out;
}

// What an emitted until-loop did: the events its body lines recorded, the
// checks it asked and the "__result__" it stored.
struct LoopRun {
  std::vector<std::string> events;
  int checks = 0;
  nlohmann::ordered_json result;
};

// The body renderer handed to the strategies: each statement becomes one
// line that records the variable it assigns, or the kind of its node.
inline std::vector<std::string> record_block(const ast::BlockNode& block) {
  std::vector<std::string> lines;
  for (const auto& statement : block.statements) {
    std::string tag(statement.expression.kind_name());
    if (const auto* v = statement.expression.get_if<ast::VariableNode>()) tag = v->name;
    lines.push_back("events.append(" + std::string("'") + tag + "')");
  }
  return lines;
}

// Runs `code` with ondrel.check_until_condition answering `answers` in turn.
inline LoopRun run_loop(const std::string& code, const std::vector<bool>& answers) {
  const char* script = R"PY(
import asyncio, contextlib, io, json, sys, textwrap
case = json.load(open(sys.argv[1], encoding="utf-8"))
answers = iter(case["answers"])
state = {"events": [], "checks": 0, "result": None}
class Page:
    async def wait_for_timeout(self, ms):
        state["events"].append("wait %d" % ms)
class ondrel:
    @staticmethod
    async def check_until_condition(page, condition):
        assert condition == "{{n}} > 2"
        state["checks"] += 1
        return next(answers)
def set_var(name, value):
    state["result"] = {name: value}
ns = {"page": Page(), "ondrel": ondrel, "set_var": set_var, "events": state["events"]}
exec("async def _t():\n" + textwrap.indent(case["code"], "    ", lambda l: True), ns)
with contextlib.redirect_stdout(io.StringIO()) as printed:
    asyncio.run(ns["_t"]())
state["printed"] = printed.getvalue()
print(json.dumps(state))
)PY";
  nlohmann::ordered_json input = {{"code", code}, {"answers", answers}};
  const auto out = ask_python(script, input);
  LoopRun run;
  for (const auto& e : out["events"]) run.events.push_back(e.get<std::string>());
  run.checks = out["checks"].get<int>();
  run.result = out["result"];
  return run;
}

}  // namespace codegen_test
