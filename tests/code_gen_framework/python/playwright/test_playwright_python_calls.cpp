// Checks, element locators, function calls and chained element actions.

#include "tests/code_gen_framework/python/playwright/test_playwright_python_harness.hpp"

namespace pwgen_test {
namespace {

namespace cg = code_gen_framework::python::playwright;
using abstract_syntax_tree::action::SelectorKind;
using abstract_syntax_tree::ui_types::SelectorType;

ast::Selector sel(std::string text, std::string kind = "", bool xpath = false) {
  return ast::Selector(SelectorKind(std::move(kind)), std::move(text), 100, xpath);
}

// An empty selector list is meaningful in v3, where the description alone locates the element; in
// v4 it is an error.
ast::Node find(std::vector<ast::Selector> selectors, ast::Value description = {}, std::string profile = "default") {
  ast::FindElementNode f;
  f.selector = std::move(selectors);
  f.description = std::move(description);
  f.profile_id = std::move(profile);
  return f;
}

struct TextCase {
  const char* name;
  std::string version;
  ast::Node node;
  std::string code;
  // A negative value means the page itself. From 0 up locators start at that frame's variable, so
  // 2 gives frame_2.locator(...) in place of get_page('default').locator(...).
  int last_frame = -1;
};

// One fixture serves all four tables; the prefixes Checks, Locators, Calls and Chains keep the
// generated test names apart.
class Render : public ::testing::TestWithParam<TextCase> {};

// Through the version's registry, as the block walk reaches each node.
TEST_P(Render, Code) {
  PlaywrightPythonGenerator g;
  g._pellan_version = GetParam().version;
  // Taken after the version is set, because v3 and v4 render the same node differently, for
  // example an assertion.
  g._statement_registry = &g._pellan_strategy().statement_registry();
  g.last_frame = GetParam().last_frame;
  EXPECT_EQ(g._generate_statement(stmt(GetParam().node)), GetParam().code);
}

// With the result flag set the outcome is kept in a variable: __result__ declared global in v4,
// _assertion_result in v3. Without it, v4 just awaits the check and v3 asserts that the status is
// 'passed'. A missing description renders as an empty string.
ast::Node assertion(std::optional<std::string> desc, bool result, ast::ValueMap tree = {}) {
  ast::AssertionNode a;
  a.description = std::move(desc);
  a.return_result = result;
  a.assertion_tree = std::move(tree);
  return a;
}

// Plain strings among the arguments are written bare, so {"a", "b", "c"} gives (a, b, c). Without
// an object the call is either a bare function or a link that a chain attaches to its base.
ast::Node call(std::optional<std::string> object, std::string method, ast::ValueList args = {}, ast::ValueMap kwargs = {}) {
  ast::FunctionCallNode c;
  c.object = std::move(object);
  c.method = std::move(method);
  c.args = std::move(args);
  c.kwargs = std::move(kwargs);
  return c;
}

// The base supplies the locator and the calls are applied to it; the list may be empty.
ast::Node chain(ast::Node base, std::vector<ast::Node> calls) {
  ast::ChainedCallNode c;
  c.base_call = std::move(base);
  c.chained_calls = std::move(calls);
  return c;
}

// Keyboard modifiers and the kind of click are separate inputs: {"kind", "right_click"} turns into
// button='right', while the names in the vector go into modifiers=[...].
ast::Node click(std::vector<std::string> modifiers = {}, std::optional<ast::ValueMap> modifier = std::nullopt) {
  ast::ClickNode c;
  c.modifiers = std::move(modifiers);
  c.click_modifier = std::move(modifier);
  return c;
}

// The text goes out as code, so a Python string needs its own quotes: "\"abc\"" gives "abc", and
// "50" gives the number 50.
ast::Node expr_text(std::string text) { return ast::ExpressionNode{std::move(text)}; }

// The rendering expected for tree(); the two have to be changed together, and the keys keep the
// order a, b, c.
const std::string kTree = "{'a': True, 'b': False, 'c': None}";
// The default-constructed Value stands for null and has to appear as None, not be left out.
ast::ValueMap tree() { return ast::ValueMap{{"a", true}, {"b", false}, {"c", ast::Value()}}; }

// The two versions quote differently. v4 writes descriptions in double quotes and escapes inner
// ones, so say "hi" becomes "say \"hi\"". v3 uses single quotes, so it's becomes 'it\'s' while
// double quotes stay as they are. The last row shows a branch condition awaited directly in the if
// line of a conditional.
INSTANTIATE_TEST_SUITE_P(
    Checks, Render,
    ::testing::Values(
        TextCase{"v4_no_description", "v4", assertion(std::nullopt, false),
                 "await verifyAssertion(get_page('default'), \"\", {})"},
        TextCase{"v3_no_description", "v3", assertion(std::nullopt, false),
                 "assert (await ondrel.verify_assertion(get_page('default'), '', assertion_tree={}))['status'] == 'passed'"},
        TextCase{"v4_double_quotes", "v4", assertion("say \"hi\"", false, tree()),
                 "await verifyAssertion(get_page('default'), \"say \\\"hi\\\"\", " + kTree + ")"},
        TextCase{"v3_double_quotes", "v3", assertion("say \"hi\"", false),
                 "assert (await ondrel.verify_assertion(get_page('default'), 'say \"hi\"', assertion_tree={}))['status'] == 'passed'"},
        TextCase{"v4_single_quote", "v4", assertion("it's", false), "await verifyAssertion(get_page('default'), \"it's\", {})"},
        TextCase{"v3_single_quote", "v3", assertion("it's", true),
                 "_assertion_result = await ondrel.verify_assertion(get_page('default'), 'it\\'s', assertion_tree={})"},
        TextCase{"v4_result", "v4", assertion("total", true, tree()),
                 "global __result__\n__result__ = await verifyAssertion(get_page('default'), \"total\", " + kTree + ")"},
        TextCase{"math", "v4", ast::MathmaticNode{}, "Mathmatic.from_json({}).evaluate(None, None)"},
        TextCase{"branch_in_a_conditional", "v4",
                 ast::ConditionalNode{ast::BranchConditionNode{{}, "or"}, block({stmt(expr_text("x = 1"))})},
                 "if await evaluateBranch(sub_checks=[], composite_operator=\"or\"):\n    x = 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// A selector text that matches a semantic form completely becomes get_by_role, get_by_label,
// get_by_placeholder or get_by_test_id; anything left over sends the whole text to locator(). So
// [data-testid='foo'] gives get_by_test_id("foo"), but with " > a" behind it stays a plain
// locator. A non-empty kind or the xpath flag can rule the semantic form out too: kind "ROLE"
// leaves role=button plain. Several selectors go to resolve_ranked_locator, whose candidates start
// at the frame while its first argument stays the page. The description is added only in the v3
// row.
INSTANTIATE_TEST_SUITE_P(
    Locators, Render,
    ::testing::Values(
        TextCase{"role_and_name", "v4", find({sel("role=button[name='Submit']")}),
                 "get_page('default').get_by_role(\"button\", name=\"Submit\")"},
        TextCase{"role_only", "v4", find({sel("role=button")}), "get_page('default').get_by_role(\"button\")"},
        TextCase{"role_name_unquoted", "v4", find({sel("role=button[name=Submit]")}),
                 "get_page('default').locator(\"role=button[name=Submit]\")"},
        TextCase{"label", "v4", find({sel("label='Email'")}), "get_page('default').get_by_label(\"Email\")"},
        TextCase{"placeholder", "v4", find({sel("placeholder='Search...'")}),
                 "get_page('default').get_by_placeholder(\"Search...\")"},
        TextCase{"test_id", "v4", find({sel("[data-testid='foo']")}), "get_page('default').get_by_test_id(\"foo\")"},
        TextCase{"test_id_with_tail", "v4", find({sel("[data-testid='foo'] > a")}),
                 "get_page('default').locator(\"[data-testid='foo'] > a\")"},
        TextCase{"name_with_double_quotes_shortest", "v4", find({sel("role=link[name=\"a\"b\"]")}),
                 "get_page('default').get_by_role(\"link\", name=\"a\\\"b\")"},
        TextCase{"role_of_any_script", "v4", find({sel("role=b\xc3\xbctton")}),
                 "get_page('default').get_by_role(\"b\xc3\xbctton\")"},
        TextCase{"role_with_a_final_line_break", "v4", find({sel("role=button[name='x']\n")}),
                 "get_page('default').get_by_role(\"button\", name=\"x\")"},
        TextCase{"role_not_a_word", "v4", find({sel("role=a-b")}), "get_page('default').locator(\"role=a-b\")"},
        TextCase{"name_never_spans_a_line_break", "v4", find({sel("role=button[name='a\nb']")}),
                 "get_page('default').locator(\"role=button[name='a\\nb']\")"},
        TextCase{"quotes_need_not_pair", "v4", find({sel("label=\"x'")}), "get_page('default').get_by_label(\"x\")"},
        TextCase{"css", "v4", find({sel("#a .b")}), "get_page('default').locator(\"#a .b\")"},
        TextCase{"no_text", "v4", find({sel("")}), "get_page('default').locator(\"\")"},
        TextCase{"no_text_xpath", "v4", find({sel("", "", true)}), "get_page('default').locator(\"xpath=\")"},
        TextCase{"xpath_flag", "v4", find({sel("#a .b", "", true)}), "get_page('default').locator(\"xpath=#a .b\")"},
        TextCase{"enum_kind_is_plain", "v4", find({ast::Selector(SelectorType::CSS, "role=button", 100, false)}),
                 "get_page('default').locator(\"role=button\")"},
        TextCase{"role_kind_without_prefix", "v4", find({sel("#x", "role")}), "get_page('default').locator(\"#x\")"},
        TextCase{"upper_case_kind", "v4", find({sel("role=button", "ROLE")}), "get_page('default').locator(\"role=button\")"},
        TextCase{"backslash_then_quote", "v4", find({sel("a\\\"b")}), "get_page('default').locator(\"a\\\\\\\"b\")"},
        TextCase{"inside_a_frame", "v4", find({sel("#a")}), "frame_2.locator(\"#a\")", 2},
        TextCase{"v4_ranked", "v4", find({sel("#a"), sel("#b")}),
                 "await ondrel.resolve_ranked_locator(get_page('default'), [get_page('default').locator(\"#a\"), "
                 "get_page('default').locator(\"#b\")])"},
        TextCase{"v3_ranked_in_frame", "v3", find({sel("#a"), sel("#b")}, "email field"),
                 "await ondrel.resolve_ranked_locator(get_page('default'), [frame_4.locator(\"#a\"), "
                 "frame_4.locator(\"#b\")], description='email field')",
                 4},
        TextCase{"v3_selectorless", "v3", find({}, "Submit button"),
                 "ondrel.locator(get_page('default'), description='Submit button')"},
        TextCase{"v3_selectorless_quote", "v3", find({}, "Bob's button"),
                 "ondrel.locator(get_page('default'), description='Bob\\'s button')"},
        TextCase{"v3_selectorless_no_description", "v3", find({}), "ondrel.locator(get_page('default'), description='')"},
        TextCase{"v3_one_selector_as_v4", "v3", find({sel("#a")}, "x y"), "get_page('default').locator(\"#a\")"}),
    [](const auto& info) { return std::string(info.param.name); });

// __DRIVER_GETTER__ is a placeholder that has to be replaced by get_page in the output. The delay
// is passed as an expression so that it appears as delay=50 and not as a string.
ast::Node keyboard_type(ast::Value arg) {
  return call("__DRIVER_GETTER__('default').keyboard", "type", {std::move(arg)}, ast::ValueMap{{"delay", expr_text("50")}});
}

// Method names are translated: get becomes goto, and send_keys becomes press for a key node but
// type for text. Keyboard typing in v3 wraps a variable in str(), since its value may not be a
// string, and leaves a quoted literal alone. The _route_failure row holds outside export; in v3
// export the name is rewritten, as a later test checks.
INSTANTIATE_TEST_SUITE_P(
    Calls, Render,
    ::testing::Values(
        TextCase{"get_maps_to_goto", "v4", call("page", "get", {expr_text("\"about:blank\"")}),
                 "await page.goto(\"about:blank\")"},
        TextCase{"send_keys_key", "v4", call("element_1", "send_keys", {ast::KeyNode{"ENTER"}}),
                 "await element_1.press(\"Enter\")"},
        TextCase{"send_keys_unknown_key", "v4", call("element_1", "send_keys", {ast::KeyNode{"F5"}}),
                 "await element_1.press(\"F5\")"},
        TextCase{"send_keys_text", "v4", call("element_1", "send_keys", {expr_text("\"abc\"")}),
                 "await element_1.type(\"abc\")"},
        TextCase{"keyboard_v4", "v4", keyboard_type("variable_value_1"),
                 "await get_page('default').keyboard.type(variable_value_1, delay=50)"},
        TextCase{"keyboard_v3", "v3", keyboard_type("variable_value_1"),
                 "await get_page('default').keyboard.type(str(variable_value_1), delay=50)"},
        TextCase{"keyboard_v3_quoted", "v3", keyboard_type("\"abc\""),
                 "await get_page('default').keyboard.type(\"abc\", delay=50)"},
        TextCase{"route_failure", "v3", call(std::nullopt, "_route_failure", {"a", "b", "c"}), "_route_failure(a, b, c)"},
        TextCase{"not_awaited", "v4", call("element_1", "is_visible"), "element_1.is_visible()"},
        TextCase{"bare_async", "v4", call(std::nullopt, "content"), "await content()"},
        TextCase{"v4_find_statement", "v4", find({sel("#a")}), "get_page('default').locator(\"#a\")"}),
    [](const auto& info) { return std::string(info.param.name); });

// A final click is split into three lines: bind the locator, capture it, act on it, so that
// capture and click share one locator object. A v3 base without selectors collapses into a single
// line instead, and click() is used if the chain has no calls. Meta is written as Control. A
// ranked base is itself awaited, and the extra parentheses make Python await it first; otherwise
// .fill would be looked up on the coroutine.
INSTANTIATE_TEST_SUITE_P(
    Chains, Render,
    ::testing::Values(
        TextCase{"find_and_fill", "v4", chain(find({sel("#a")}), {call(std::nullopt, "fill", {expr_text("\"abc\"")})}),
                 "await get_page('default').locator(\"#a\").fill(\"abc\")"},
        TextCase{"v3_selectorless_click", "v3", chain(find({}, "Bob's link"), {click()}),
                 "await ondrel.locator(get_page('default'), description='Bob\\'s link').click()"},
        TextCase{"v3_selectorless_hover", "v3", chain(find({}, "menu"), {ast::HoverNode{}}),
                 "await ondrel.locator(get_page('default'), description='menu').hover()"},
        TextCase{"v3_selectorless_no_calls", "v3", chain(find({}, "menu"), {}),
                 "await ondrel.locator(get_page('default'), description='menu').click()"},
        TextCase{"v3_selectorless_fill", "v3", chain(find({}, "box"), {call(std::nullopt, "fill", {expr_text("\"x\"")})}),
                 "await ondrel.locator(get_page('default'), description='box').fill(\"x\")"},
        TextCase{"v3_right_click", "v3",
                 chain(find({sel("#a")}), {click({"Meta"}, ast::ValueMap{{"kind", "right_click"}})}),
                 "_loc_1 = get_page('default').locator(\"#a\")\nawait capture_visual_context(_loc_1)\n"
                 "await _loc_1.click(button='right', modifiers=['Control'])"},
        // The chain holds the strategy while the base call asks for it again.
        TextCase{"v3_right_click_on_a_call", "v3",
                 chain(call("page", "locator", {expr_text("\"#a\"")}), {click({}, ast::ValueMap{{"kind", "right_click"}})}),
                 "_loc_1 = page.locator(\"#a\")\nawait capture_visual_context(_loc_1)\n"
                 "await _loc_1.click(button='right')"},
        TextCase{"ranked_base_is_parenthesised", "v4",
                 chain(find({sel("#a"), sel("#b")}), {call(std::nullopt, "fill", {expr_text("\"x\"")})}),
                 "await (await ondrel.resolve_ranked_locator(get_page('default'), [get_page('default').locator(\"#a\"), "
                 "get_page('default').locator(\"#b\")])).fill(\"x\")"}),
    [](const auto& info) { return std::string(info.param.name); });

// Numbered names keep one step's locator from overwriting another's within the same script.
TEST(Chains, TerminalClickBindsAFreshLocatorVariable) {
  PlaywrightPythonGenerator g;
  // The counter is raised before it is used, so starting from 2 the first variable is _loc_3. It
  // is never reset between the calls below, which therefore get _loc_4 and _loc_5.
  g.variable_counter = 2;
  const ast::Node c = chain(find({sel("#a")}), {click()});
  EXPECT_EQ(g._generate_chained_call(c),
            "_loc_3 = get_page('default').locator(\"#a\")\nawait capture_visual_context(_loc_3)\nawait _loc_3.click()");
  // From here the capture line is replaced by an empty one, which shows as two line feeds in a
  // row.
  g._export = true;
  EXPECT_EQ(g._generate_chained_call(chain(find({sel("#a")}), {ast::HoverNode{}})),
            "_loc_4 = get_page('default').locator(\"#a\")\n\nawait _loc_4.hover()");
  // The modifiers keep the order in which they were given, also when the click goes through a
  // bound variable.
  EXPECT_EQ(g._generate_chained_call(chain(find({sel("#a")}), {click({"Shift", "Alt"})})),
            "_loc_5 = get_page('default').locator(\"#a\")\n\nawait _loc_5.click(modifiers=['Shift', 'Alt'])");
}

// The pause must come before the typing. It is added by the function call handler, which is a
// different path from the key press node.
TEST(Calls, VisionFlagSettlesBeforeKeyboardInput) {
  PlaywrightPythonGenerator g;
  g._use_vision_api = true;
  // The argument has no quotes, so it is written as the variable v.
  EXPECT_EQ(g._generate_function_call(keyboard_type("v")),
            "await get_page('default').wait_for_timeout(500)\nawait get_page('default').keyboard.type(v, delay=50)");
}

// The rewrite needs both the version and the export flag: the same v3 call without export keeps
// the name _route_failure. The arguments pass through unchanged.
TEST(Calls, RouteFailureRewriteInV3Export) {
  PlaywrightPythonGenerator g;
  g._pellan_version = "v3";
  g._export = true;
  EXPECT_EQ(g._generate_function_call(call(std::nullopt, "_route_failure", {"a", "b", "c"})),
            "ondrel.route_failure(a, b, c)");
}

// Method and keyword names are copied into the source without quotes, so text that is no plain
// name could change the structure of the statement.
TEST(Calls, MethodAndKeywordNamesMustBeNames) {
  PlaywrightPythonGenerator g;
  // Written as it stands this would give page.goto(); import os; x(), which Python parses as three
  // statements.
  EXPECT_THROW(g._generate_function_call(call("page", "goto(); import os; x")), std::invalid_argument);
  // This key would print as goto(a=1, b=2), so one keyword argument would turn into two. Its value
  // is valid, which leaves the key as the only cause of the exception.
  EXPECT_THROW(g._generate_function_call(call("page", "goto", {}, ast::ValueMap{{"a=1, b", expr_text("2")}})),
               std::invalid_argument);
  // The collapsed V3 step writes the last call's method too.
  g._pellan_version = "v3";
  // A selectorless base has no locator to bind, so the step is written as one line with the method
  // name placed straight behind the locator.
  EXPECT_THROW(g._generate_chained_call(chain(find({}, "box"), {call(std::nullopt, "fill(); import os; x")})),
               std::invalid_argument);
}

// The version is left at its default, which treats a missing selector as v4 does. Nothing could be
// located here, so the generator stops instead of emitting a broken script.
TEST(Locators, NoSelectorsInV4IsAnError) {
  PlaywrightPythonGenerator g;
  try {
    g._generate_find_element(find({}));
    // FAIL leaves the test at once, so the message is compared only when the handler has thrown.
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "No selectors provided");
  }
}

// Selector texts, descriptions and claims under CPython: each locator and
// claim reads back as the very text of the tree.
TEST(HostileText, LocatorsAndClaimsEvaluateBackToTheirText) {
  // The last entry looks like a role selector, but the line break inside its name keeps it out of
  // the semantic form, so the whole text must survive in locator(). The entry with a NUL states
  // its length of 3, as a C string would end after the first letter.
  const std::vector<std::string> corpus{"it's", "a\"b", "back\\", "x\ny\r", "\"\"\"", std::string("n\0l", 3),
                                        "\xe2\x80\xa8", "\xed\xa0\x80", "role=button[name='a\nb']"};
  // The page object answers any method with a function that returns its name, positional and
  // keyword arguments: get_page('default').locator("x") evaluates to ["locator", ["x"], {}]. The
  // ondrel class returns the description it is given, so that text can be read back directly.
  std::string src = "import json\nclass P:\n    def __init__(self, *a):\n        self.a = a\n"
                    "    def __getattr__(self, n):\n        return lambda *a, **k: [n, list(a), k]\n"
                    "def get_page(p):\n    return P()\nclass ondrel:\n    @staticmethod\n"
                    "    def locator(page, description):\n        return description\n"
                    "got = []\n";
  PlaywrightPythonGenerator g;
  // v3 is needed because v4 refuses a locator without selectors. With a single selector both
  // versions write the same text, so the first line of each pair covers v4's form too.
  g._pellan_version = "v3";
  for (const std::string& text : corpus) {
    // Each text adds two results, first as a selector and then as a description, so text i ends up
    // at positions 2i and 2i + 1.
    src += "got.append(" + g._generate_find_element(find({sel(text)})) + ")\n";
    src += "got.append(" + g._generate_find_element(find({}, text)) + ")\n";
  }
  // json.dumps escapes everything beyond ASCII by default, so even the lone surrogate can be
  // printed without an encoding error.
  src += "print(json.dumps(got))\n";
  const std::string path = codegen_test::temp_file_with(src, ".py");
  const auto got = base::pytext::loads(codegen_test::run_python(
      "import sys, json, runpy\nrunpy.run_path(json.load(open(sys.argv[1]))['p'])\n", nlohmann::ordered_json{{"p", path}}.dump()));
  // Removed before the assertions, because a failed ASSERT_EQ returns from the test and would
  // leave the file behind.
  std::remove(path.c_str());
  // The loop below indexes up to 2i + 1, so the size is checked first; on a mismatch the whole
  // script is printed.
  ASSERT_EQ(got.size(), corpus.size() * 2) << src;
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    const auto& loc = got[2 * i];
    // The semantic forms keep the parts; the plain form keeps the whole text.
    if (loc[0] == "locator") {
      // Index 1 holds the positional arguments, and the selector text is the first of them.
      EXPECT_EQ(loc[1][0], corpus[i]);
    } else {
      EXPECT_EQ(loc[0], "get_by_role") << i;
    }
    // The odd position holds the description exactly as Python decoded it from the generated
    // literal.
    EXPECT_EQ(got[2 * i + 1], corpus[i]);
  }
}

}  // namespace
}  // namespace pwgen_test
