// The binding generator's service queries and checks under CPython: hostile
// text in every text slot reads back unchanged at the binding call, variable
// tokens are found as Python's `re` finds them, and a replay body with a
// nested run keeps working on the page it hands back.

#include "tests/code_gen_framework/python/playwright/test_binding_services_harness.hpp"

#include <functional>

namespace binding_services_test {
namespace {

using G = PlaywrightBindingGenerator;
using Json = nlohmann::ordered_json;

// Runs each code text as the body of a binding test function (`page` its
// parameter) or of a replay body (`page` a global the runtime re-points),
// against a binding whose every function records its call. Returns, per
// text, the list of {"name", "args", "kwargs"} records, or {"error": ...}.
base::pytext::Json run_bodies(const std::vector<std::pair<std::string, std::string>>& bodies) {
  static const char* kRunner = R"PY(
import asyncio, json, re, sys, textwrap
cases = json.load(open(sys.argv[1], encoding="utf-8"))
VAR_TOKEN = re.compile(cases["var_token"])

class Page:
    url = "https://shop.example/cart"
    def __init__(self, name):
        self.name = name
    async def wait_for_timeout(self, ms):
        calls.append({"name": "wait_for_timeout", "args": [ms], "kwargs": {}})
    async def wait_for_load_state(self, state, timeout=None):
        calls.append({"name": "wait_for_load_state", "args": [state], "kwargs": {}})

class Result:
    def __await__(self):
        if False:
            yield
        return self
    async def __aenter__(self):
        return self
    async def __aexit__(self, *exc):
        return False

def plain(v):
    if isinstance(v, Page):
        return "<" + v.name + ">"
    if isinstance(v, Result):
        return "<result>"
    if isinstance(v, dict):
        return {k: plain(x) for k, x in v.items()}
    if isinstance(v, (list, tuple)):
        return [plain(x) for x in v]
    return v

calls = []

class Ondrel:
    def __getattr__(self, name):
        def call(*args, **kwargs):
            record = {"name": name, "args": plain(list(args)), "kwargs": plain(kwargs)}
            if name == "condition_compute":
                names = []
                for m in VAR_TOKEN.finditer(args[1]):
                    n = m.group(1).strip()
                    if n not in names:
                        names.append(n)
                record["tokens"] = {n: {"var": "{{" + n + "}}"} for n in names}
            calls.append(record)
            if name == "execute_pellan_cli":
                return _done(Page("page from the nested run"))
            return Result()
        return call

async def _done(value):
    return value

out = []
for mode, code in cases["bodies"]:
    calls = []
    ns = {"ondrel": Ondrel(), "var": lambda t: {"var": t},
          "set_var": lambda n, v: calls.append({"name": "set_var", "args": [n, plain(v)], "kwargs": {}})}
    def repoint(p, ns=ns):
        calls.append({"name": "_runtime_set_page", "args": [plain(p)], "kwargs": {}})
        ns["page"] = p
    ns["_runtime_set_page"] = repoint
    body = textwrap.indent(code, "    ", lambda l: True)
    try:
        if mode == "replay":
            ns["page"] = Page("page")
            exec("async def run_test():\n" + body, ns)
            asyncio.run(ns["run_test"]())
        else:
            exec("async def test(page):\n" + body, ns)
            asyncio.run(ns["test"](Page("page")))
        out.append(calls)
    except Exception as e:
        out.append({"error": repr(e)})
print(json.dumps(out))
)PY";
  // The runner compiles this pattern with Python's `re` to work out the `tokens` of a record, so a
  // change to `_VAR_TOKEN` reaches the check without an edit here.
  Json input{{"var_token", std::string(G::_VAR_TOKEN)}, {"bodies", Json::array()}};
  // Order matters: the runner appends one result per pair, failed or not, and the tests match
  // `results[i]` to `bodies[i]` by index alone.
  for (const auto& [mode, code] : bodies) input["bodies"].push_back(Json::array({mode, code}));
  // The runner prints with `json.dumps`, which by default escapes characters outside ASCII, so
  // even a lone surrogate in a recorded text can be written to the output and read back here.
  return base::pytext::loads(codegen_test::run_python(kRunner, base::pytext::dumps(input)));
}

// One text slot: how a text becomes a statement, and where the binding
// receives it.
struct Slot {
  // Shown in failure messages, and also the key by which `expected_text` picks out the rows that
  // wrap the text, so a rename has to be made in both places.
  std::string name;
  // Takes the generator by mutable reference because a row may set state on it first, as the
  // replay row does with `_replay_mode`.
  std::function<std::string(G&, const std::string&)> render;
  // Name of the binding method whose record is examined; the snippet may record other calls as
  // well, such as the `textual_query` that comes before `derive`.
  std::string call;
  // JSON pointer into the whole record: `/args/1` is the second positional argument,
  // `/kwargs/locators/1` the second item of the `locators` keyword argument.
  std::string pointer;
  std::string version = "v4";
  // The runner compares this with "replay" only; a different value, a misspelt one included, runs
  // as a binding test function.
  std::string mode = "binding";
  // When set, the third positional argument must also equal the `tokens` dict that the runner
  // worked out from the second.
  bool tokens = false;
};

// Joins an emitter member function and a node-building lambda into one `render` function. The
// emitter's type is deduced because the emitters take different node types; what `make` returns
// has to fit the emitter it is paired with.
template <class Make>
std::function<std::string(G&, const std::string&)> emit(Emit e, Make make) {
  // Both are captured by value, since the returned function lives on in the `Slot` after this call
  // has ended.
  return [e, make](G& g, const std::string& t) { return (g.*e)(make(t)); };
}

// Each row puts the text in one field and short plain values in the others, so a mismatch points
// at that field. A new row needs the place where the binding receives the text, which differs by
// call: `/args/0` for the method of `network_query`, but `/args/1` for the description of
// `vision_query`.
std::vector<Slot> slots() {
  using S = const std::string&;
  // Some rows need a particular setup to reach their slot. `AnalyzerDescriptionAsQuery` leaves the
  // query empty, so that the description arrives as `query`. `AnalyzerLocator` and
  // `AnalyzerTransform` put the text second in its list, hence the `/1` at the end of their
  // pointers. `BranchSubCheck` nests it in a map inside a list, which the pointer walks as
  // `sub_checks`, `0`, `value`.
  return {
      {"JavaScriptQuotedScript", emit(&G::_generate_javascript, [](S t) { return ast::JavaScriptNode{expr("\"" + t + "\"")}; }),
       "execute_js", "/args/1"},
      {"NetworkQueryMethod", emit(&G::_generate_network_query, [](S t) { return network_query(t, "/u"); }),
       "network_query", "/args/0"},
      {"NetworkQueryUrl", emit(&G::_generate_network_query, [](S t) { return network_query("GET", t); }),
       "network_query", "/args/1"},
      {"NetworkQueryLogId", emit(&G::_generate_network_query, [](S t) { return network_query("GET", "/", 0, t); }),
       "network_query", "/kwargs/network_log_id"},
      {"VisionDescription", emit(&G::_generate_vision_query, [](S t) { return vision(t, "text"); }), "vision_query",
       "/args/1"},
      {"VisionReturnType", emit(&G::_generate_vision_query, [](S t) { return vision("d", t); }), "vision_query",
       "/args/2"},
      {"VisionExpectedValue", emit(&G::_generate_vision_query, [](S t) { return vision("d", "text", t); }),
       "vision_query", "/kwargs/expected_value"},
      {"VisionCode", emit(&G::_generate_vision_query, [](S t) { return vision("d", "text", {}, t); }), "vision_query",
       "/kwargs/code_js"},
      {"VisionV3StatementDescription", emit(&G::_generate_vision_query_v3, [](S t) { return vision(t, "text"); }),
       "vision_query", "/args/1", "v3"},
      {"TextualDescription", emit(&G::_generate_textual_query, [](S t) { return textual(t, "text"); }),
       "textual_query", "/args/1"},
      {"TextualReturnType", emit(&G::_generate_textual_query, [](S t) { return textual("d", t); }), "textual_query",
       "/args/2"},
      {"TextualExpectedValue", emit(&G::_generate_textual_query, [](S t) { return textual("d", "text", t); }),
       "textual_query", "/kwargs/expected_value"},
      {"TextualDerivation", emit(&G::_generate_textual_query, [](S t) { return textual("d", "text", {}, "c" + t); }),
       "derive", "/args/1"},
      {"TextualV3Description", emit(&G::_generate_textual_query, [](S t) { return textual(t, "text"); }),
       "textual_query", "/args/1", "v3"},
      {"TextualV3Attribute", emit(&G::_generate_textual_query, [](S t) { return textual("d", "text", {}, {}, t); }),
       "textual_query", "/kwargs/selected_attribute_name", "v3"},
      {"AnalyzerWrappedJs", emit(&G::_generate_textual_analyzer, [](S t) { return analyzer(t, {}, "q", ""); }),
       "textual_analyzer", "/kwargs/wrapped_js"},
      {"AnalyzerLocator", emit(&G::_generate_textual_analyzer, [](S t) { return analyzer("j", {"#a", t}, "q", ""); }),
       "textual_analyzer", "/kwargs/locators/1"},
      {"AnalyzerQuery", emit(&G::_generate_textual_analyzer, [](S t) { return analyzer("j", {}, t, "d"); }),
       "textual_analyzer", "/kwargs/query"},
      {"AnalyzerDescriptionAsQuery",
       emit(&G::_generate_textual_analyzer, [](S t) { return analyzer("j", {}, "", t + "."); }),
       "textual_analyzer", "/kwargs/query"},
      {"AnalyzerExpectedValue", emit(&G::_generate_textual_analyzer, [](S t) { return analyzer("j", {}, "q", "", t); }),
       "textual_analyzer", "/kwargs/expected_value"},
      {"AnalyzerOperator",
       emit(&G::_generate_textual_analyzer, [](S t) { return analyzer("j", {}, "q", "", {}, t); }),
       "textual_analyzer", "/kwargs/operator"},
      {"AnalyzerTransform",
       emit(&G::_generate_textual_analyzer, [](S t) { return analyzer("j", {}, "q", "", {}, "eq", {"trim", t}); }),
       "textual_analyzer", "/kwargs/transforms/1"},
      {"NetworkAssertionTree",
       emit(&G::_generate_network_assertion,
            [](S t) { return ast::NetworkAssertionNode{ast::ValueMap{{"k", ast::ValueList{t}}}, true}; }),
       "evaluate_network_assertion", "/args/0/k/0"},
      {"NestedRunObjective", emit(&G::_generate_pellan_cli, [](S t) { return ast::PellanCliNode{t}; }),
       "execute_pellan_cli", "/args/0"},
      {"NestedRunObjectiveInReplay", [](G& g, S t) {
         // `emit` does nothing but call the emitter, so this row sets the flag itself, before
         // rendering. It goes together with the "replay" mode of the row, in which the runner
         // supplies `_runtime_set_page` and a global `page`.
         g._replay_mode = true;
         return g._generate_pellan_cli(ast::PellanCliNode{t});
       }, "execute_pellan_cli", "/args/0", "v4", "replay"},
      {"ApiCallsQueryCode", emit(&G::_generate_api_calls_query, [](S t) { return ast::ApiCallsQueryNode{t}; }),
       "api_calls_query", "/args/0"},
      {"AssertionDescription", emit(&G::_generate_assertion, [](S t) { return assertion(t, {}, false); }),
       "verify_assertion", "/args/1"},
      {"AssertionTree",
       emit(&G::_generate_assertion, [](S t) { return assertion("d", ast::ValueMap{{"expected", t}}, true); }),
       "verify_assertion", "/args/2/expected"},
      {"AssertionV3Description", emit(&G::_generate_assertion_v3, [](S t) { return assertion(t, {}, true); }),
       "verify_assertion", "/args/1", "v3"},
      {"BranchSubCheck",
       emit(&G::_generate_branch_condition,
            [](S t) { return ast::BranchConditionNode{ast::ValueList{ast::ValueMap{{"value", t}}}, "and"}; }),
       "evaluate_branch", "/kwargs/sub_checks/0/value"},
      {"BranchOperator", emit(&G::_generate_branch_condition, [](S t) { return ast::BranchConditionNode{{}, t}; }),
       "evaluate_branch", "/kwargs/composite_operator"},
      {"ArithmeticTree",
       emit(&G::_generate_mathmatic, [](S t) { return ast::MathmaticNode{ast::ValueMap{{"left", t}}}; }),
       "evaluate_math", "/args/0/left"},
      {"WaitUntilQuery", emit(&G::_generate_wait_until, [](S t) { return ast::WaitUntilNode{t}; }), "vision_wait",
       "/args/1"},
      {"ConditionExpression", emit(&G::_condition_compute, [](S t) { return stored_condition(t + " {{" + t + "}}"); }),
       "condition_compute", "/args/1", "v4", "binding", true},
      {"Derivation", [](G& g, S t) { return g._wrap_derive(ast::GetUrlNode{{}, "c" + t}, "page.url"); }, "derive",
       "/args/1"},
  };
}

// Slots whose value the binding gets back as the text itself.
std::string expected_text(const Slot& slot, const std::string& text) {
  // Mirrors the prefix built into these two rows of `slots()`: the text `x'y` must come back as
  // `cx'y`. A prefix changed there has to be changed here too.
  if (slot.name == "TextualDerivation" || slot.name == "Derivation") return "c" + text;
  if (slot.name == "AnalyzerDescriptionAsQuery") return text + ".";
  // The text stands in the expression twice, plain and as a token: `a` gives `a {{a}}`. The whole
  // expression must arrive unchanged, and the token half feeds the `tokens` comparison.
  if (slot.name == "ConditionExpression") return text + " {{" + text + "}}";
  return text;
}

// Renders all the snippets first and hands them to a single `run_bodies` call, then checks the
// results in the same order.
TEST(HostileText, EveryTextSlotReadsBackUnchanged) {
  std::vector<std::pair<std::string, std::string>> bodies;
  // Holds pointers, not copies. `all` is const and stays put for the whole test; `&text` likewise
  // needs `hostile_texts()` to refer to a list that outlives the loop.
  std::vector<std::pair<const Slot*, const std::string*>> origin;
  const std::vector<Slot> all = slots();
  for (const Slot& slot : all) {
    for (const std::string& text : hostile_texts()) {
      if (text.empty()) continue;  // an empty text leaves optional slots out: the tables cover it
      // A new generator for each pair keeps state set by one row, such as `_replay_mode`, out of
      // the next.
      G g = generator(slot.version);
      bodies.emplace_back(slot.mode, slot.render(g, text));
      origin.emplace_back(&slot, &text);
    }
  }
  const auto results = run_bodies(bodies);
  // This has to end the test on a mismatch, because the loop below indexes `results` by positions
  // in `bodies`.
  ASSERT_EQ(results.size(), bodies.size());
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const Slot& slot = *origin[i].first;
    const std::string& text = *origin[i].second;
    const std::string where = slot.name + " with " + base::pytext::repr_str(text) + ":\n" + bodies[i].second;
    // An array means the body ran to its end; a body that did not compile or raised an exception
    // yields an object with the key `error` instead.
    ASSERT_TRUE(results[i].is_array()) << where << "\n" << base::pytext::dumps(results[i]);
    const base::pytext::Json* record = nullptr;
    for (const auto& call : results[i]) {
      if (call["name"] == slot.call) {
        record = &call;
        break;
      }
    }
    ASSERT_NE(record, nullptr) << where << "\n" << base::pytext::dumps(results[i]);
    const Json::json_pointer pointer(slot.pointer);
    // Checked before `at()`, which throws on a path that does not exist and would lose the message
    // that shows the snippet.
    ASSERT_TRUE(record->contains(pointer)) << where << "\n" << base::pytext::dumps(*record);
    EXPECT_EQ(record->at(pointer), expected_text(slot, text)) << where;
    if (slot.tokens) {
      // `/args/2` is the dict the snippet built by calling `var`, and the runner's `var` returns
      // its template wrapped as `{"var": template}`. A token `{{a}}` should therefore appear on
      // both sides as `a` mapped to `{"var": "{{a}}"}`.
      EXPECT_TRUE(record->at(Json::json_pointer("/args/2")) == record->at("tokens"))
          << where << "\n" << base::pytext::dumps(*record);
    }
  }
}

// The names and templates of the value dict are those Python's `re` finds
// with the generator's own `_VAR_TOKEN`, stripped and without repeats.
TEST(VariableTokens, FoundAsPythonsReFindsThem) {
  // The padding goes beyond ASCII blanks: `\xe2\x80\x83` is U+2003 (em space), and `\x1c` and
  // `\x1f` count as whitespace for Python's `strip()` though not for C's `isspace`. The last text
  // holds the three-byte form of the lone surrogate U+D800; the runner opens its input as strict
  // UTF-8, which refuses those bytes, so that character can only get there as a JSON escape.
  const std::vector<std::string> expressions{
      "{{rack_count}} - {{shelf_count}}", "{{ a }} + {{a}} + {{  a\t}}", "no tokens at all", "x {{}} y", "{{ }}",
      "{{{a}} and {{{{b}}", "{{a}x}} {{c}}", "{{d}}}", "{{a} }}", "}}{{", "{{e", "{{\xe2\x80\x83m\xe2\x80\x83}}",
      "{{\x1cq\x1f}}", "{{line\n}}", "{{ {{inner}} }}", "{{x}}{{y}}{{x}}", "{{caf\xc3\xa9}} * 2", "{{a.b[0]}} / {{ c d }}",
      "{{\xed\xa0\x80}}"};
  std::vector<std::pair<std::string, std::string>> bodies;
  for (const std::string& e : expressions) {
    G g = generator();
    bodies.emplace_back("binding", g._condition_compute(stored_condition(e)));
  }
  const auto results = run_bodies(bodies);
  ASSERT_EQ(results.size(), expressions.size());
  for (std::size_t i = 0; i < expressions.size(); ++i) {
    // `_condition_compute` gives the binding call alone, so one record is expected. The `set_var`
    // that follows `condition_compute` in the whole-program test comes from rendering the node as
    // a statement.
    ASSERT_TRUE(results[i].is_array() && results[i].size() == 1) << bodies[i].second << "\n" << base::pytext::dumps(results[i]);
    const auto& call = results[i][0];
    EXPECT_EQ(call.at(Json::json_pointer("/args/1")), expressions[i]) << bodies[i].second;
    EXPECT_TRUE(call.at(Json::json_pointer("/args/2")) == call.at("tokens"))
        << bodies[i].second << "\n" << base::pytext::dumps(call);
  }
}

// A replay body that runs a nested agent run goes on acting on the page the
// run handed back, and earlier steps still reach the runner's page.
TEST(ReplayBody, NestedRunRepointsThePageForLaterSteps) {
  G g = generator();
  // Set before the steps are rendered, so that the nested run is written in its replay form, the
  // one that passes the returned page to `_runtime_set_page`.
  g._replay_mode = true;
  const std::string body = g._generate_javascript(ast::JavaScriptNode{expr("\"before\"")}) + "\n" +
                           g._generate_pellan_cli(ast::PellanCliNode{"Check out"}) + "\n" +
                           g._generate_visaro_screenshot(ast::VisaroScreenshotNode{expr("\"after\"")});
  const auto results = run_bodies({{"replay", body}});
  ASSERT_TRUE(results[0].is_array()) << body << "\n" << base::pytext::dumps(results[0]);
  std::vector<std::string> seen;
  // `dump()` keeps the JSON quotes around a string, which is why the expected entries contain
  // escaped quotes.
  for (const auto& call : results[0]) seen.push_back(call["name"].get<std::string>() + " " + call["args"][0].dump());
  // `page` is looked up as a global at each step, so the re-pointing takes effect from the next
  // statement on. If the body assigned `page` itself, Python would treat the name as local to
  // `run_test`, and the first step would fail on an unset variable.
  EXPECT_EQ(seen, (std::vector<std::string>{"execute_js \"<page>\"", "execute_pellan_cli \"Check out\"",
                                            "_runtime_set_page \"<page from the nested run>\"",
                                            "visaro_snapshot \"<page from the nested run>\""}))
      << body;
}

// A whole program of service steps, described ones in step blocks, becomes
// one replay body that runs through every binding call in order.
TEST(WholeProgram, EveryServiceStepRunsInOrder) {
  ast::ApiNode api;
  api.url = expr("\"/items\"");
  ast::DbQueryNode db;
  db.query = expr("\"SELECT 1\"");
  ast::ConditionalNode branch;
  // The runner answers `evaluate_branch` with a `Result`, an object without `__bool__` or
  // `__len__` and so true in a condition. That is why the true block runs and `evaluate_math`
  // shows up in the expected list.
  branch.condition = ast::BranchConditionNode{ast::ValueList{ast::ValueMap{{"type", "visible"}}}, "or"};
  branch.true_block = pwgen_test::block({pwgen_test::stmt(ast::MathmaticNode{ast::ValueMap{{"op", "+"}}})});
  ast::ProgramNode program;
  program.main = pwgen_test::block({
      pwgen_test::stmt(ast::JavaScriptNode{expr("\"return document.title\"")}, "Read the page's title"),
      pwgen_test::stmt(api, "Call the \"items\" API"),
      pwgen_test::stmt(db),
      pwgen_test::stmt(vision("the cart total", "number", "12")),
      pwgen_test::stmt(textual("the heading", "text", {}, "t => t.trim()"), "Read the heading"),
      pwgen_test::stmt(analyzer("(e0) => e0.textContent", {"#total"}, "", "the total")),
      pwgen_test::stmt(network_query("GET", "/api/cart")),
      pwgen_test::stmt(ast::NetworkAssertionNode{ast::ValueMap{{"status", 200}}, true}),
      pwgen_test::stmt(ast::VisaroScreenshotNode{expr("\"cart\"")}),
      pwgen_test::stmt(assertion("The cart shows 2 items", ast::ValueMap{{"expected", 2}}, false)),
      pwgen_test::stmt(branch),
      pwgen_test::stmt(ast::WaitUntilNode{"the spinner is gone", 2000}),
      pwgen_test::stmt(stored_condition("{{a}} - {{b}}")),
      pwgen_test::stmt(ast::ApiCallsQueryNode{"calls"}),
      pwgen_test::stmt(ast::PellanCliNode{"Check out"}, "Check out with the saved card"),
      pwgen_test::stmt(ast::JavaScriptNode{expr("\"return 2\"")}),
  });
  G g;
  const std::string replay = g.generate_replay(program);
  const std::string head = "async def run_test():\n";
  ASSERT_EQ(replay.rfind(head, 0), 0u) << replay;
  std::string body;
  // Removes the header and one indent level, since the runner adds both again. The header is 22
  // characters long, so if the first line is `    a()`, it starts at 22 and ends at 29, and
  // `substr(26, 3)` yields `a()`. This relies on each body line opening with four spaces.
  for (std::size_t start = head.size(); start < replay.size();) {
    std::size_t nl = replay.find('\n', start);
    // A last line without a newline is taken up to the end of the text, and the loop then stops
    // because `start` passes the size.
    if (nl == std::string::npos) nl = replay.size();
    body += replay.substr(start + 4, nl - start - 4) + "\n";
    start = nl + 1;
  }
  const auto results = run_bodies({{"replay", body}});
  ASSERT_TRUE(results[0].is_array()) << replay << "\n" << base::pytext::dumps(results[0]);
  std::vector<std::string> seen;
  for (const auto& call : results[0]) {
    const std::string name = call["name"].get<std::string>();
    // Step blocks and page waits are recorded too; they are left out here so that the list holds
    // the service calls and page changes only.
    if (name != "step" && name != "wait_for_timeout" && name != "wait_for_load_state") seen.push_back(name);
  }
  // The 16 statements give 21 names. The five extra ones are `derive` from the textual query's
  // derivation, a `set_var` after the network assertion and another after the stored condition,
  // `evaluate_math` from inside the branch, and `_runtime_set_page` after the nested run.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "execute_js", "execute_api", "execute_db", "vision_query", "textual_query", "derive",
                      "textual_analyzer", "network_query", "evaluate_network_assertion", "set_var", "visaro_snapshot",
                      "verify_assertion", "evaluate_branch", "evaluate_math", "vision_wait", "condition_compute",
                      "set_var", "api_calls_query", "execute_pellan_cli", "_runtime_set_page", "execute_js"}))
      << replay;
  // Reads the last record of the unfiltered list, so it also requires that nothing is recorded
  // after the final `execute_js`.
  EXPECT_EQ(results[0].back()["args"][0], "<page from the nested run>") << replay;
  // Rendering sets this flag on the generator, so it can only be checked after `generate_replay`.
  EXPECT_TRUE(g._uses_network);
}

}  // namespace
}  // namespace binding_services_test
