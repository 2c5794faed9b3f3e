// Page reads, navigation, tabs and dialogs, and the variable steps.

#include "tests/code_gen_framework/python/playwright/test_playwright_python_harness.hpp"

namespace pwgen_test {
namespace {

using abstract_syntax_tree::action::SelectorKind;

// Checks the Python text for page reads, navigation, tabs, dialogs and variable steps, mainly as
// table rows sent through _generate_statement with a version and an export flag. Steps that store
// a value have two shapes: with the flag on they write user_variables, with it off they write the
// global __result__, whose declaration depends on state kept across one run. The remaining tests
// call the emitters directly to cover that state, the names that are refused, and stored names
// that only prove themselves when the produced script runs under CPython.
struct PageCase {
  const char* name;
  std::string version;
  ast::Node node;
  std::string code;
  // Last and defaulted, so that rows for the plain shape can leave it out.
  bool export_mode = false;
};

class Pages : public ::testing::TestWithParam<PageCase> {};

TEST_P(Pages, Code) {
  PlaywrightPythonGenerator g;
  g._pellan_version = GetParam().version;
  // generate() would normally pick the registry; calling _generate_statement on its own means
  // doing it here, after the version is set.
  g._statement_registry = &g._pellan_strategy().statement_registry();
  g._export = GetParam().export_mode;
  EXPECT_EQ(g._generate_statement(stmt(GetParam().node)), GetParam().code);
}

// The kind of the wrapped node decides how the value is captured: an expression is assigned
// directly, while a script or API call first needs its own lines and an error check.
ast::Node stored(std::string name, ast::Node value) {
  ast::TestLevelVariableNode v;
  v.name = std::move(name);
  v.value = std::move(value);
  return v;
}

// The string is Python source, not text: ex("1") is the number 1, and a text needs its own inner
// quotes, as in ex("\"q\"").
ast::Node ex(std::string code) { return ast::ExpressionNode{std::move(code)}; }

ast::Node find_a() {
  ast::FindElementNode f;
  f.selector = std::vector<ast::Selector>{ast::Selector(SelectorKind(std::string()), "#a", 100, false)};
  return f;
}

// The node holds the source "x" in double quotes and the call shows 'x': the script text is read
// out of its literal and quoted afresh.
const std::string kJsCall = "await executeJS(get_page('default'), 'x', user_variables)";
// Stands between the call and the read of its value, so a failed script raises before anything is
// stored.
const std::string kJsGuard =
    "if _js_result.get('error'):\n"
    "    raise RuntimeError('JavaScript execution failed (line ' + str(_js_result.get('line')) + '): ' + _js_result['error'])";

// A read with an empty or absent target is a bare expression, and a name turns it into an
// assignment: GetTitleNode{"t"} gives "t = await ...". An empty load state becomes 'load' and a
// missing tab index becomes 0. A stored API call spans several lines, and only the last,
// _api_result, may be assigned, since the lines before it are statements. In stored_name_is_data
// the name a"]{b} keeps single braces as a key but doubles them in the printed f-string, where {b}
// would be evaluated.
INSTANTIATE_TEST_SUITE_P(
    Cases, Pages,
    ::testing::Values(
        PageCase{"url_bare", "v4", ast::GetUrlNode{""}, "get_page('default').url"},
        PageCase{"title_into_t", "v4", ast::GetTitleNode{"t"}, "t = await get_page('default').title()"},
        PageCase{"window_count", "v4", ast::GetWindowCountNode{"n"}, "n = len(get_page('default').context.pages)"},
        PageCase{"load_default_state", "v4", ast::WaitForLoadNode{""}, "await get_page('default').wait_for_load_state('load')"},
        PageCase{"load_networkidle", "v4", ast::WaitForLoadNode{"networkidle"},
                 "await get_page('default').wait_for_load_state('networkidle')"},
        PageCase{"load_state_is_data", "v4", ast::WaitForLoadNode{"x')\nimport os#"},
                 "await get_page('default').wait_for_load_state('x\\')\\nimport os#')"},
        PageCase{"new_tab", "v4", ast::NewTabNode{}, "new_page = await get_page('default').context.new_page()\nset_page(new_page)"},
        PageCase{"new_tab_url_other_profile", "v4", ast::NewTabNode{ex("\"https://a.test\""), std::nullopt, "p2"},
                 "new_page = await get_page('p2').context.new_page()\nawait new_page.goto(\"https://a.test\")\nset_page(new_page)"},
        // An address taken from a variable is read at run time.
        PageCase{"new_tab_url_reference", "v4", ast::NewTabNode{ast::VariableReferenceNode{"site", std::nullopt}},
                 "new_page = await get_page('default').context.new_page()\n"
                 "await new_page.goto(await resolveVariable(name=\"site\", template=''))\nset_page(new_page)"},
        PageCase{"switch_tab_default_index", "v4", ast::SwitchTabNode{},
                 "set_page(await switchTab(get_page('default').context, 0))"},
        PageCase{"back", "v4", ast::GoBackNode{}, "await get_page('default').go_back()"},
        PageCase{"forward", "v4", ast::GoForwardNode{}, "await get_page('default').go_forward()"},
        PageCase{"reload", "v4", ast::RefreshNode{}, "await get_page('default').reload()"},
        PageCase{"dialog_v3", "v3", ast::JsDialogNode{"accept", "prompt", "yes"},
                 "await ondrel.prime_dialog(get_page('default'), action='accept', value='yes')"},
        PageCase{"attribute_title", "v4", ast::DriverAttributeNode{"title"}, "await get_page('default').title()"},
        PageCase{"attribute_url", "v4", ast::DriverAttributeNode{"current_url"}, "get_page('default').url"},
        PageCase{"attribute_source", "v4", ast::DriverAttributeNode{"page_source"}, "await get_page('default').content()"},
        PageCase{"attribute_other", "v4", ast::DriverAttributeNode{"viewport_size"}, "get_page('default').viewport_size"},
        PageCase{"variable_without_value", "v4", ast::VariableNode{"element_1"}, "element_1"},
        PageCase{"variable_find", "v4", ast::VariableNode{"element_1", find_a()}, "element_1 = get_page('default').locator(\"#a\")"},
        PageCase{"resolve", "v4", ast::ResolveVariableNode{"\"user\"", "\"\""}, "await resolveVariable(\"user\", \"\")"},
        PageCase{"stored_script_export", "v4", stored("r", ast::JavaScriptNode{ex("\"x\"")}),
                 "await corvexHook(get_page('default'), 'Execute JavaScript')\n_js_result = " + kJsCall + "\n" + kJsGuard +
                     "\nuser_variables[\"r\"] = _js_result.get(\"value\", \"\")\n"
                     "print(f\"JS Result (r):\", _js_result.get(\"value\", \"\"))",
                 true},
        PageCase{"stored_script", "v4", stored("r", ast::JavaScriptNode{ex("\"x\"")}),
                 "_js_result = " + kJsCall + "\n" + kJsGuard + "\nglobal __result__\n__result__ = _js_result.get(\"value\", \"\")"},
        PageCase{"stored_api_keeps_hoisted_lines", "v4",
                 stored("resp", ast::ApiNode{{}, ast::VariableReferenceNode{"u", std::nullopt}}),
                 "_api_url = await resolveVariable(name=\"u\", template='')\n"
                 "_api_result = await executeAPI(method=\"GET\", url=_api_url, verify=True)\n"
                 "if _api_result.get('error'):\n    raise RuntimeError('API execution failed: ' + _api_result['error'])\n"
                 "global __result__\n__result__ = _api_result"},
        PageCase{"stored_api_export_assigns_only_the_last_line", "v4",
                 stored("resp", ast::ApiNode{{}, ast::VariableReferenceNode{"u", std::nullopt}}),
                 "await corvexHook(get_page('default'), 'Execute API')\n"
                 "_api_url = await resolveVariable(name=\"u\", template='')\n"
                 "_api_result = await executeAPI(method=\"GET\", url=_api_url, verify=True)\n"
                 "if _api_result.get('error'):\n    raise RuntimeError('API execution failed: ' + _api_result['error'])\n"
                 "user_variables[\"resp\"] = _api_result\nprint(f\"API Response (resp):\", _api_result)",
                 true},
        PageCase{"stored_vision_export", "v4", stored("v", ast::VisionQueryNode{ex("\"q\""), ex("\"str\"")}),
                 "await corvexHook(get_page('default'), 'Vision Query')\n"
                 "user_variables[\"v\"] = await visionQuery(get_page('default'), \"q\", \"str\")\n"
                 "print(f\"Vision Query (v):\", user_variables[\"v\"])",
                 true},
        PageCase{"stored_url_export", "v4", stored("url", ast::GetUrlNode{std::nullopt, std::nullopt, "p2"}),
                 "user_variables[\"url\"] = get_page('p2').url", true},
        PageCase{"stored_url", "v4", stored("url", ast::GetUrlNode{std::nullopt, std::nullopt, "p2"}),
                 "global __result__\n__result__ = get_page('p2').url"},
        PageCase{"stored_expression_export", "v4", stored("x", ex("\"abc\"")), "user_variables[\"x\"] = \"abc\"", true},
        PageCase{"stored_name_is_data", "v4", stored("a\"]{b}", ast::VisionQueryNode{ex("\"q\""), ex("\"s\"")}),
                 "await corvexHook(get_page('default'), 'Vision Query')\n"
                 "user_variables[\"a\\\"]{b}\"] = await visionQuery(get_page('default'), \"q\", \"s\")\n"
                 "print(f\"Vision Query (a\\\"]{{b}}):\", user_variables[\"a\\\"]{b}\"])",
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

// Python rejects a global declaration that follows an assignment to the same name in one function,
// so the second store must leave it out.
TEST(Pages, OnlyTheFirstStoreOfARunDeclaresTheGlobal) {
  PlaywrightPythonGenerator g;
  g._statement_registry = &g._pellan_strategy().statement_registry();
  // The block splits a multi-line step into separate lines: the first store yields two, the second
  // one, three in all.
  const auto lines = g._generate_block(block({stmt(stored("a", ex("1"))), stmt(stored("b", ex("2")))}));
  EXPECT_EQ(lines, (std::vector<std::string>{"global __result__", "__result__ = 1", "__result__ = 2"}));
  // Forgets that the declaration was written. Without this, the next script would assign
  // __result__ as a local of its function.
  g._reset_state();
  EXPECT_EQ(g._generate_test_level_variable(stored("a", ex("1"))), "global __result__\n__result__ = 1");
}

TEST(Pages, DialogsAreAnErrorInV4) {
  PlaywrightPythonGenerator g;
  // The message is checked as well as the type, because std::logic_error also catches its derived
  // types, such as the std::invalid_argument thrown elsewhere.
  try {
    g._generate_js_dialog(ast::JsDialogNode{});
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "JS_DIALOG codegen is V3-only");
  }
}

// These fields are written as bare Python, as an assignment target or after the page expression,
// where quoting is no option. The first would otherwise read "x; import os =
// get_page('default').url", so anything that is not a plain name throws.
TEST(Pages, NamesThatWouldBecomeCodeAreRefused) {
  PlaywrightPythonGenerator g;
  EXPECT_THROW(g._generate_get_url(ast::GetUrlNode{"x; import os"}), std::invalid_argument);
  EXPECT_THROW(g._generate_variable(ast::VariableNode{"a=1\nb"}), std::invalid_argument);
  EXPECT_THROW(g._generate_page_attribute(ast::DriverAttributeNode{"url; x"}), std::invalid_argument);
}

TEST(Pages, HostileStoredNamesPrintAndStoreUnderCPython) {
  PlaywrightPythonGenerator g;
  g._export = true;
  const std::vector<std::string>& corpus = hostile_texts();
  std::string body;
  for (const std::string& name : corpus) {
    std::string code = g._generate_test_level_variable(stored(name, ast::VisionQueryNode{ex("\"q\""), ex("\"s\"")}));
    std::string::size_type start = 0, nl;
    // Indents each emitted line by four spaces to fit inside main(). Splitting at newlines relies
    // on line breaks within a name being written as escapes.
    while ((nl = code.find('\n', start)) != std::string::npos) {
      body += "    " + code.substr(start, nl - start) + "\n";
      start = nl + 1;
    }
    // The last line has no newline after it, so the loop leaves it for here.
    body += "    " + code.substr(start) + "\n";
  }
  // Stubs stand in for the runtime helpers, and visionQuery returns 'v' throughout. Output of
  // main() is captured so that stdout carries just one JSON value; json.dumps writes ASCII, which
  // lets a lone surrogate through.
  const std::string src =
      "import asyncio, io, json, contextlib\nuser_variables = {}\n"
      "async def corvexHook(p, s):\n    pass\nasync def visionQuery(p, d, r):\n    return 'v'\n"
      "def get_page(p):\n    return None\nasync def main():\n" + body +
      "out = io.StringIO()\nwith contextlib.redirect_stdout(out):\n    asyncio.run(main())\n"
      "import sys\nsys.stdout.write(json.dumps([list(user_variables), out.getvalue()]))\n";
  const std::string path = codegen_test::temp_file_with(src, ".py");
  const auto got = base::pytext::loads(codegen_test::run_python(
      "import sys, json, runpy\nrunpy.run_path(json.load(open(sys.argv[1]))['p'])\n", nlohmann::ordered_json{{"p", path}}.dump()));
  std::remove(path.c_str());
  // Stops before the indexing below if the result has another shape, and shows the script that
  // caused it.
  ASSERT_EQ(got.size(), 2u) << src;
  std::string printed;
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    // A dict keeps insertion order and the corpus texts are all different, so key i belongs to
    // text i; a duplicate text would merge two keys and shift the rest.
    EXPECT_EQ(got[0][i], corpus[i]);
    // print puts one space between its two arguments, and io.StringIO translates no line ends, so
    // a carriage return in a name survives.
    printed += "Vision Query (" + corpus[i] + "): v\n";
  }
  EXPECT_EQ(got[1], printed);
}

}  // namespace
}  // namespace pwgen_test
