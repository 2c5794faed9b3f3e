// The binding generator's service queries, assertions, branch conditions and
// derived values: the exact statement text of every emitter, which emitter
// each generation sends a statement to, and the network flag.

#include "tests/code_gen_framework/python/playwright/test_binding_services_harness.hpp"

namespace binding_services_test {
namespace {

using G = PlaywrightBindingGenerator;

// One row of an exact-text table: calling `emit` on `node` with a generator of generation
// `version` must return `code` character for character.
struct Golden {
  // Becomes the last part of the test's name, so GoogleTest needs it unique within its suite and
  // made of letters, digits and underscores only.
  std::string name;
  // A member pointer lets one test body drive every emitter. The call still dispatches virtually,
  // and it goes past the statement registry.
  Emit emit;
  ast::Node node;
  std::string code;
  // Kept last with a default so that a row can leave it out; only rows that pin "v3" text spell
  // it.
  std::string version = "v4";
};

// Sets just these four fields. Headers, params, authorization and time-out stay unset, and the
// expected texts show no keyword for them. Empty `method` and `url` nodes lead to the fallbacks
// `method="GET"` and `url=""`.
ast::Node api(ast::Node method, ast::Node url, ast::Node body = {}, bool verify = true) {
  ast::ApiNode a;
  a.method = std::move(method);
  a.url = std::move(url);
  a.body = std::move(body);
  a.verify = verify;
  return a;
}

// Fills every optional part so that one row pins the keyword order. `verify` is left to the node's
// own default, which the row expects to print as `verify=True`.
ast::Node full_api() {
  ast::ApiNode a;
  a.method = expr("\"PUT\"");
  a.url = expr("\"/items/1\"");
  a.headers = expr("{\"X-Key\": \"k\"}");
  a.body = expr("{\"n\": 2}");
  a.params = expr("{\"q\": \"a\"}");
  a.authorization = expr("\"Bearer t\"");
  a.timeout = expr("30");
  return a;
}

// Leaves everything but the query unset, so the expected call has `query` as its sole keyword.
ast::Node db(ast::Node query) {
  ast::DbQueryNode d;
  d.query = std::move(query);
  return d;
}

// Counterpart of `db` with every keyword present. The time-out is the source text 60, so it prints
// as a bare number, while the other parts carry their own double quotes into the output.
ast::Node full_db() {
  ast::DbQueryNode d;
  d.query = expr("\"SELECT 1\"");
  d.db_id = expr("\"db-1\"");
  d.db_name = expr("\"shop\"");
  d.timeout = expr("60");
  d.tunnel_id = expr("\"tun\"");
  d.auth_header = expr("\"Basic x\"");
  d.vantor_url = expr("\"https://v.example\"");
  return d;
}

// `return_result` decides between the bare call and the same call wrapped in
// `set_var("__result__", ...)`; the tree prints the same way in both.
ast::Node network_assertion(ast::ValueMap tree, bool return_result) {
  ast::NetworkAssertionNode a;
  a.assertion_tree = std::move(tree);
  a.return_result = return_result;
  return a;
}

// The time-out is written on the node in each case, so the 30000 in the expected texts is this
// parameter's default. It is separate from the 5000 of the `except` branch, which stays the same
// when a row passes 9000.
ast::Node wait_until(ast::Value query, std::int64_t timeout = 30000) {
  ast::WaitUntilNode w;
  w.query = std::move(query);
  w.timeout = timeout;
  return w;
}

// The tree is printed as a Python literal. A nested `{"var": "{{n}}"}` stays plain data for the
// runtime and is not turned into a `var(...)` call.
ast::Node math(ast::ValueMap tree) {
  ast::MathmaticNode m;
  m.mathmatic_tree = std::move(tree);
  return m;
}

// Builds a fresh table on each call, since both the parametrised suite and the compile test below
// read it.
std::vector<Golden> query_cases() {
  // Polling keywords appear only where they differ from 2 and 10: (3, 10) prints just
  // `polling_interval=3`, (2, 11) just `max_polling_time=11`. An unset expected value is left out
  // of a vision query, but an empty one prints as `expected_value=''`. Plain text becomes a Python
  // literal, while expression nodes mostly pass through as source; a fully quoted script is the
  // exception and is requoted as `'return 1'`. For the analyzer, a non-empty query wins over the
  // description, and locators keep their given order.
  return {
      {"ApiWithoutMethodOrUrl", &G::_generate_api, api({}, {}), R"(await ondrel.execute_api(method="GET", url="", verify=True))"},
      {"ApiPostWithBody", &G::_generate_api, api(expr("\"POST\""), expr("\"/items\""), expr("{\"a\": 1}"), false),
       R"(await ondrel.execute_api(method="POST", url="/items", body={"a": 1}, verify=False))"},
      {"ApiEveryPartInOrder", &G::_generate_api, full_api(),
       R"(await ondrel.execute_api(method="PUT", url="/items/1", headers={"X-Key": "k"}, body={"n": 2}, )"
       R"(params={"q": "a"}, authorization="Bearer t", timeout=30, verify=True))"},
      {"DbWithOnlyAQuery", &G::_generate_db_query, db(expr("\"SELECT * FROM t\"")),
       R"(await ondrel.execute_db(query="SELECT * FROM t"))"},
      {"DbEveryPartInOrder", &G::_generate_db_query, full_db(),
       R"(await ondrel.execute_db(query="SELECT 1", db_id="db-1", db_name="shop", timeout=60, tunnel_id="tun", )"
       R"(auth_header="Basic x", vantor_url="https://v.example"))"},
      {"NetworkQueryDefaultPolling", &G::_generate_network_query, network_query("GET", "/api/cart"),
       "await ondrel.network_query('GET', '/api/cart', 0)"},
      {"NetworkQueryOwnPollingAndLog", &G::_generate_network_query, network_query("POST", "/api", 2, "log-7", 3, 20),
       "await ondrel.network_query('POST', '/api', 2, network_log_id='log-7', polling_interval=3, max_polling_time=20)"},
      {"NetworkQueryPollingIntervalOnly", &G::_generate_network_query, network_query("GET", "/x", 0, "", 3, 10),
       "await ondrel.network_query('GET', '/x', 0, polling_interval=3)"},
      {"NetworkQueryMaxTimeOnly", &G::_generate_network_query, network_query("GET", "/x", 1, "", 2, 11),
       "await ondrel.network_query('GET', '/x', 1, max_polling_time=11)"},
      {"VisionQueryPlain", &G::_generate_vision_query, vision("Price of the first item", "number"),
       "await ondrel.vision_query(page, 'Price of the first item', 'number')"},
      {"VisionQueryEmptyExpectedValue", &G::_generate_vision_query, vision("Total", "text", ""),
       "await ondrel.vision_query(page, 'Total', 'text', expected_value='')"},
      {"VisionQueryExpectedAndCode", &G::_generate_vision_query, vision("Total", "text", "42", "v => v.trim()"),
       "await ondrel.vision_query(page, 'Total', 'text', expected_value='42', code_js='v => v.trim()')"},
      {"VisionQueryNoDescription", &G::_generate_vision_query, vision({}, "boolean"),
       "await ondrel.vision_query(page, '', 'boolean')"},
      {"VisionQueryExpressionDescription", &G::_generate_vision_query, vision(expr("label_text"), expr("\"text\"")),
       "await ondrel.vision_query(page, label_text, \"text\")"},
      {"VisionQueryVariableDescription", &G::_generate_vision_query,
       vision(ast::VariableReferenceNode{"label", "{{label}}"}, "text"),
       "await ondrel.vision_query(page, var('{{label}}'), 'text')"},
      // The value form serves a "v3" program too; only its statements take the older row.
      {"VisionQueryValueFormInV3", &G::_generate_vision_query, vision("Total", "text", "1"),
       "await ondrel.vision_query(page, 'Total', 'text', expected_value='1')", "v3"},
      {"TextualQueryPlain", &G::_generate_textual_query, textual("Heading", "text"),
       "await ondrel.textual_query(page, 'Heading', 'text')"},
      {"TextualQueryExpected", &G::_generate_textual_query, textual("Heading", "text", "Welcome"),
       "await ondrel.textual_query(page, 'Heading', 'text', expected_value='Welcome')"},
      {"TextualQueryDerivedInV4", &G::_generate_textual_query, textual("Count", "number", {}, "v => v * 2"),
       "await ondrel.derive(page, 'v => v * 2', await ondrel.textual_query(page, 'Count', 'number'))"},
      {"TextualQueryEmptyCodeNotDerived", &G::_generate_textual_query, textual("Count", "number", "3", ""),
       "await ondrel.textual_query(page, 'Count', 'number', expected_value='3')"},
      {"TextualQueryV3NotDerived", &G::_generate_textual_query, textual("Count", "number", "3", "v => v * 2"),
       "await ondrel.textual_query(page, 'Count', 'number', selected_attribute_name='')", "v3"},
      {"TextualQueryV3Attribute", &G::_generate_textual_query, textual("Link", "text", {}, {}, "href"),
       "await ondrel.textual_query(page, 'Link', 'text', selected_attribute_name='href')", "v3"},
      {"TextualAnalyzerEveryKeyword", &G::_generate_textual_analyzer,
       analyzer("(e0, e1) => e0.textContent + e1.textContent", {"#b", "#a"}, "sum of both", "ignored", "12",
                "equals", {"trim", "number"}, true),
       "await ondrel.textual_analyzer(page, wrapped_js='(e0, e1) => e0.textContent + e1.textContent', "
       "locators=['#b', '#a'], query='sum of both', expected_value='12', needs_unit_conversion=True, "
       "operator='equals', transforms=['trim', 'number'])"},
      {"TextualAnalyzerQueryFromDescription", &G::_generate_textual_analyzer,
       analyzer("e => e.value", {"#q"}, "", "the search box"),
       "await ondrel.textual_analyzer(page, wrapped_js='e => e.value', locators=['#q'], query='the search box', "
       "expected_value=None, needs_unit_conversion=False, operator='contains', transforms=[])"},
      {"TextualAnalyzerNoQueryAtAll", &G::_generate_textual_analyzer, analyzer("", {}, "", ""),
       "await ondrel.textual_analyzer(page, wrapped_js='', locators=[], query='', expected_value=None, "
       "needs_unit_conversion=False, operator='contains', transforms=[])"},
      {"JavaScriptQuotedScript", &G::_generate_javascript, ast::JavaScriptNode{expr("\"return 1\"")},
       "await ondrel.execute_js(page, 'return 1')"},
      {"JavaScriptSourceScript", &G::_generate_javascript, ast::JavaScriptNode{expr("document.title")},
       "await ondrel.execute_js(page, document.title)"},
      {"JavaScriptNoScript", &G::_generate_javascript, ast::JavaScriptNode{},
       "await ondrel.execute_js(page, \"\")"},
      {"SnapshotWithoutName", &G::_generate_visaro_screenshot, ast::VisaroScreenshotNode{},
       "await ondrel.visaro_snapshot(page, \"\")"},
      {"SnapshotNamedSameInV3", &G::_generate_visaro_screenshot, ast::VisaroScreenshotNode{expr("\"home page\"")},
       "await ondrel.visaro_snapshot(page, \"home page\")", "v3"},
      {"NetworkAssertion", &G::_generate_network_assertion,
       network_assertion(ast::ValueMap{{"status", 200}, {"ok", true}}, false),
       "ondrel.evaluate_network_assertion({'status': 200, 'ok': True})"},
      {"NetworkAssertionReturningResult", &G::_generate_network_assertion,
       network_assertion(ast::ValueMap{{"url", "/cart"}}, true),
       "set_var(\"__result__\", ondrel.evaluate_network_assertion({'url': '/cart'}))"},
      {"NestedCliRun", &G::_generate_pellan_cli, ast::PellanCliNode{"Log in as the admin"},
       "page = await ondrel.execute_pellan_cli('Log in as the admin', page=page)"},
      {"ApiCallsQuery", &G::_generate_api_calls_query, ast::ApiCallsQueryNode{"calls[-1]['status']"},
       "await ondrel.api_calls_query(\"calls[-1]['status']\")"},
  };
}

// The same kind of table for steps that judge page state or compute a value. Rows marked "v3" pin
// text that this generation shares with "v4".
std::vector<Golden> check_cases() {
  // Mixes text, a whole number, a fraction, a null and a nested list to pin how each prints in
  // Python, with null as `None`. The keys are not in alphabetical order, so the row also fails if
  // the printer sorts them.
  const ast::ValueMap tree{{"operator", "equals"}, {"expected", 2}, {"actual", ast::ValueList{"a", 1.5, nullptr}}};
  // A description with an apostrophe switches to double quotes instead of escaping. A wait always
  // comes wrapped in `try`, so a failed vision wait falls back to a fixed pause. For computed
  // conditions the expression is passed on untouched while its names are trimmed and merged: `{{ a
  // }} * {{a}} + {{a}}` holds three tokens but gives the single entry `'a'`. Without tokens the
  // map is still passed, as `{}`.
  return {
      {"AssertionReturningResult", &G::_generate_assertion, assertion("Cart shows 2 items", tree, true),
       "set_var(\"__result__\", await ondrel.verify_assertion(page, 'Cart shows 2 items', "
       "{'operator': 'equals', 'expected': 2, 'actual': ['a', 1.5, None]}))"},
      {"AssertionWithoutDescription", &G::_generate_assertion, assertion({}, {}, false),
       "await ondrel.verify_assertion(page, '', {})"},
      {"AssertionWithoutDescriptionReturningResult", &G::_generate_assertion, assertion({}, {}, true),
       "set_var(\"__result__\", await ondrel.verify_assertion(page, '', {}))"},
      {"AssertionQuoteInDescription", &G::_generate_assertion, assertion("It's there", {}, false),
       "await ondrel.verify_assertion(page, \"It's there\", {})"},
      {"BranchOr", &G::_generate_branch_condition,
       ast::BranchConditionNode{ast::ValueList{ast::ValueMap{{"type", "visible"}, {"negate", false}}}, "or"},
       "await ondrel.evaluate_branch(sub_checks=[{'type': 'visible', 'negate': False}], composite_operator=\"or\")"},
      {"BranchNoSubChecks", &G::_generate_branch_condition, ast::BranchConditionNode{},
       "await ondrel.evaluate_branch(sub_checks=[], composite_operator=\"and\")"},
      {"BranchSameInV3", &G::_generate_branch_condition, ast::BranchConditionNode{{}, "or"},
       "await ondrel.evaluate_branch(sub_checks=[], composite_operator=\"or\")", "v3"},
      {"Arithmetic", &G::_generate_mathmatic,
       math(ast::ValueMap{{"op", "+"}, {"left", 1}, {"right", ast::ValueMap{{"var", "{{n}}"}}}}),
       "ondrel.evaluate_math({'op': '+', 'left': 1, 'right': {'var': '{{n}}'}})"},
      {"WaitUntilTextDefaultTimeout", &G::_generate_wait_until, wait_until("the cart badge shows 2"),
       "try:\n    await ondrel.vision_wait(page, 'the cart badge shows 2', 30000)\nexcept Exception:\n"
       "    await page.wait_for_timeout(5000)"},
      {"WaitUntilExpressionQuery", &G::_generate_wait_until, wait_until(expr("condition_text"), 9000),
       "try:\n    await ondrel.vision_wait(page, condition_text, 9000)\nexcept Exception:\n"
       "    await page.wait_for_timeout(5000)"},
      {"WaitUntilVariableQuery", &G::_generate_wait_until, wait_until(ast::VariableReferenceNode{"c", "{{c}}"}),
       "try:\n    await ondrel.vision_wait(page, var('{{c}}'), 30000)\nexcept Exception:\n"
       "    await page.wait_for_timeout(5000)"},
      {"ConditionComputeTwoNames", &G::_condition_compute, stored_condition("{{rack_count}} - {{shelf_count}}"),
       "await ondrel.condition_compute(page, '{{rack_count}} - {{shelf_count}}', "
       "{'rack_count': var('{{rack_count}}'), 'shelf_count': var('{{shelf_count}}')})"},
      {"ConditionComputeOneEntryPerName", &G::_condition_compute, stored_condition("{{ a }} * {{a}} + {{a}}"),
       "await ondrel.condition_compute(page, '{{ a }} * {{a}} + {{a}}', {'a': var('{{a}}')})"},
      {"ConditionComputeWithoutTokens", &G::_condition_compute, stored_condition("3 + 4"),
       "await ondrel.condition_compute(page, '3 + 4', {})"},
  };
}

// Needs no set-up of its own; it ties the row type to the test body, which both tables below
// share.
class Emitted : public ::testing::TestWithParam<Golden> {};

// Checks one emitter in isolation, so a failure here points at the emitter and not at the choice
// of emitter, which `RoutedStatement` covers.
TEST_P(Emitted, StatementText) {
  // A new generator for each row keeps state that an emitter leaves behind, such as
  // `_uses_network`, out of the next row.
  G g = generator(GetParam().version);
  EXPECT_EQ((g.*GetParam().emit)(GetParam().node), GetParam().code);
}

// Generic over the row type, so it serves every table in the file. A new row struct works with it
// as long as it has a `name` member that GoogleTest accepts.
auto golden_name = [](const auto& info) { return info.param.name; };
// `ValuesIn` copies the rows, so the temporary vector may go away after this statement.
INSTANTIATE_TEST_SUITE_P(ServiceQueries, Emitted, ::testing::ValuesIn(query_cases()), golden_name);
// Same test body under another prefix, so a row name has to be unique only within its own table.
INSTANTIATE_TEST_SUITE_P(Checks, Emitted, ::testing::ValuesIn(check_cases()), golden_name);

// Every text of the tables is a statement or expression that CPython
// accepts inside an async test function.
TEST(EmittedText, CompilesInsideAnAsyncFunction) {
  // Filled in step with `names`: entry i of both belongs to the same row, which lets a failure
  // below name its case.
  std::vector<std::string> codes;
  std::vector<std::string> names;
  // Takes in every row of both tables, so a row added to either is compiled as well without a
  // change here.
  for (const auto& cases : {query_cases(), check_cases()}) {
    for (const Golden& c : cases) {
      G g = generator(c.version);
      // Compiles what the emitter returns now, not the stored `code`, so this check holds even
      // while an expected text is out of date.
      codes.push_back((g.*c.emit)(c.node));
      names.push_back(c.name);
    }
  }
  // One call for the whole batch, answering with one entry per text in the same order; an empty
  // entry means that the text compiled.
  const std::vector<std::string> errors = codegen_test::compile_errors(codes);
  // Has to be an `ASSERT`: the loop indexes `errors` by the size of `codes`, and a shorter answer
  // would be read past its end.
  ASSERT_EQ(errors.size(), codes.size());
  for (std::size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(errors[i], "") << names[i] << ":\n" << codes[i];
}

// `raw` is the Python text of a read as it stands before any derivation, and `code` is that text
// after `_wrap_derive` has seen `node`.
struct Derive {
  std::string name;
  ast::Node node;
  std::string raw;
  std::string code;
};

// Parametrised over `Derive` rows; the wrap is tested directly, apart from the emitters that call
// it.
class Derived : public ::testing::TestWithParam<Derive> {};

// The node decides only whether to wrap and with which script. The value read comes from `raw`, so
// the raw text must turn up unchanged inside the result.
TEST_P(Derived, WrapsOnlyARecordedDerivation) {
  G g = generator();
  EXPECT_EQ(g._wrap_derive(GetParam().node, GetParam().raw), GetParam().code);
}

// A missing script and an empty one both return `raw` as it is. With the script `t => t.length`,
// the raw `await page.title()` becomes the third argument of `ondrel.derive`, its own `await`
// included, so the title is read before the derivation runs. That row leaves the title node's
// first field empty, which does not stop the wrap. A node kind that carries no script passes its
// text through.
INSTANTIATE_TEST_SUITE_P(
    Reads, Derived,
    ::testing::Values(Derive{"UrlWithoutCode", ast::GetUrlNode{}, "page.url", "page.url"},
                      Derive{"UrlWithEmptyCode", ast::GetUrlNode{"u", ""}, "page.url", "page.url"},
                      Derive{"UrlWithCode", ast::GetUrlNode{"u", "u => new URL(u).pathname"}, "page.url",
                             "await ondrel.derive(page, 'u => new URL(u).pathname', page.url)"},
                      Derive{"TitleWithCode", ast::GetTitleNode{{}, "t => t.length"}, "await page.title()",
                             "await ondrel.derive(page, 't => t.length', await page.title())"},
                      Derive{"KindWithoutDerivations", ast::RefreshNode{}, "x", "x"}),
    golden_name);

// Which emitter a statement reaches is the generation's choice: "v3" keeps
// its own assertion and vision-query rows.
struct Routed {
  std::string name;
  // Compared as exact text: "V3" with a capital letter is not "v3" and gets the "v4" emitters.
  std::string version;
  ast::Node node;
  std::string code;
};

// Unlike `Emitted`, its rows name no emitter, since finding the right one is what is being tested.
class RoutedStatement : public ::testing::TestWithParam<Routed> {};

// Sends the node through the registry of the generator's own strategy, the path on which the
// generations may part ways.
TEST_P(RoutedStatement, ThroughTheGenerationsRegistry) {
  G g = generator(GetParam().version);
  // The registry picks the handler, but the generator has to be handed in as well, because the
  // handler renders with it.
  EXPECT_EQ(g._pellan_strategy().statement_registry().handle(GetParam().node, g), GetParam().code);
}

// In "v3" a returning assertion is stored in `_assertion_result`, and any other becomes an
// `assert` that the status is 'passed'; "v4" uses `set_var` or a bare call. The "v3" row escapes
// the apostrophe in `It's 5` inside single quotes, where the "v4" emitter changes the quotes. A
// missing description prints as `None` in a "v3" vision query and as `''` in "v4", and "v3" drops
// the expected value "x". The network query row shows a "v3" program getting the same text as
// "v4".
INSTANTIATE_TEST_SUITE_P(
    Versions, RoutedStatement,
    ::testing::Values(
        Routed{"AssertionV4", "v4", assertion("Total is 5", {}, true),
               "set_var(\"__result__\", await ondrel.verify_assertion(page, 'Total is 5', {}))"},
        Routed{"AssertionOtherVersionTextIsV4", "V3", assertion("Total is 5", {}, false),
               "await ondrel.verify_assertion(page, 'Total is 5', {})"},
        Routed{"AssertionV3Stored", "v3", assertion("Total is 5", {}, true),
               "_assertion_result = await ondrel.verify_assertion(page, 'Total is 5', assertion_tree={})"},
        Routed{"AssertionV3Checked", "v3", assertion("It's 5", ast::ValueMap{{"k", 1}}, false),
               "assert (await ondrel.verify_assertion(page, 'It\\'s 5', assertion_tree={'k': 1}))['status'] == "
               "'passed'"},
        Routed{"VisionQueryV4", "v4", vision({}, "text"), "await ondrel.vision_query(page, '', 'text')"},
        Routed{"VisionQueryV3", "v3", vision({}, "text", "x"), "await ondrel.vision_query(page, None, 'text')"},
        Routed{"TextualAnalyzer", "v4", analyzer("e => e", {}, "q", ""),
               "await ondrel.textual_analyzer(page, wrapped_js='e => e', locators=[], query='q', expected_value=None, "
               "needs_unit_conversion=False, operator='contains', transforms=[])"},
        Routed{"NetworkQuery", "v3", network_query("GET", "/a"), "await ondrel.network_query('GET', '/a', 0)"},
        Routed{"ApiCallsQuery", "v4", ast::ApiCallsQueryNode{"calls"}, "await ondrel.api_calls_query('calls')"}),
    golden_name);

// The nested run hands back the page later steps act on; a replay body
// re-points it through the runtime rather than assigning the name.
TEST(NestedCliRun, ReplayBodyRepointsThePageThroughTheRuntime) {
  G g = generator();
  // Set before the emitter runs, as the emitter reads the mode while it renders.
  g._replay_mode = true;
  EXPECT_EQ(g._generate_pellan_cli(ast::PellanCliNode{"Log in"}),
            "_runtime_set_page(await ondrel.execute_pellan_cli('Log in', page=page))");
  // Export mode on its own must not change the statement: in a file, exported or not, `page` is a
  // name that the test function can assign.
  for (const bool export_mode : {false, true}) {
    // A new generator for each pass, so the replay mode set above does not carry over.
    G file = generator();
    file._export = export_mode;
    EXPECT_EQ(file._generate_pellan_cli(ast::PellanCliNode{"Log in"}),
              "page = await ondrel.execute_pellan_cli('Log in', page=page)");
  }
}

// A generator derived from this one replaces the derivation wrap, the
// condition compute and the extraction replay, and the emitters that use
// them pick up the replacements.
struct Replacing : G {
  // Keeps the raw text in the result, which proves that the caller passes the finished query call
  // and not just the node.
  std::string _wrap_derive(const ast::Node&, std::string_view raw) override { return "derived(" + std::string(raw) + ")"; }
  std::string _condition_compute(const ast::Node&) override { return "computed()"; }
  std::string _generate_textual_analyzer(const ast::Node&) override { return "analyzed()"; }
};

// Guards the virtual calls: if an inherited emitter or the registry called the base version
// directly, the marker would be missing from its output.
TEST(DerivedGenerator, ItsReplacementsAreReached) {
  // Declared directly, because `generator()` returns the base type by value and would lose the
  // replacements.
  Replacing g;
  // Must come before the `handle` call below, which goes through this pointer.
  g._statement_registry = &g._pellan_strategy().statement_registry();
  EXPECT_EQ(g._generate_textual_query(textual("Count", "number", {}, "v => v * 2")),
            "derived(await ondrel.textual_query(page, 'Count', 'number'))");
  // Reaches the replacement from the registry's side, where the handler only knows the generator
  // through its base type.
  EXPECT_EQ(g._statement_registry->handle(analyzer("e => e", {}, "q", ""), g), "analyzed()");
  // The variable also holds the plain value 7, yet `computed()` is printed: a stored condition
  // takes precedence over the value.
  EXPECT_EQ(g._generate_test_level_variable(stored_condition("{{a}} + 1")), "set_var('diff', computed())");
  // Built by hand and without a condition expression, so the variable's value is rendered from its
  // analyzer node.
  ast::TestLevelVariableNode extracted;
  extracted.name = "v";
  extracted.value = analyzer("e => e", {}, "q", "");
  EXPECT_EQ(g._generate_test_level_variable(extracted), "set_var('v', analyzed())");
}

// Only the network query and the network assertion switch network capture
// on for the test file.
struct Flagged {
  // Names the case; `uses_network` below is the state expected of the flag after the emitter has
  // run, starting from false.
  std::string name;
  Emit emit;
  ast::Node node;
  bool uses_network;
};

// Looks at the side effect of an emitter and ignores the text that it returns.
class NetworkFlag : public ::testing::TestWithParam<Flagged> {};

// Runs the emitter twice and then an unrelated vision query, so it catches both an emitter that
// toggles the flag and one that resets it.
TEST_P(NetworkFlag, SetByNetworkSteps) {
  G g = generator();
  // Starts from a known false, so a true afterwards can only come from the emitter under test.
  g._uses_network = false;
  (g.*GetParam().emit)(GetParam().node);
  EXPECT_EQ(g._uses_network, GetParam().uses_network);
  // Nothing but a new test file clears it again.
  (g.*GetParam().emit)(GetParam().node);
  (g._generate_vision_query)(vision("x", "text"));
  // For the rows that expect false, this also shows that neither a repeated step nor the vision
  // query turns capture on.
  EXPECT_EQ(g._uses_network, GetParam().uses_network);
}

// An API step and a query over recorded API calls leave the flag alone, although both deal with
// requests. An assertion with an empty tree still sets it, so the kind of step decides and not its
// content.
INSTANTIATE_TEST_SUITE_P(
    Emitters, NetworkFlag,
    ::testing::Values(Flagged{"NetworkQuery", &G::_generate_network_query, network_query("GET", "/"), true},
                      Flagged{"NetworkAssertion", &G::_generate_network_assertion, network_assertion({}, false), true},
                      Flagged{"ApiStep", &G::_generate_api, api({}, {}), false},
                      Flagged{"ApiCallsQuery", &G::_generate_api_calls_query, ast::ApiCallsQueryNode{"c"}, false},
                      Flagged{"Assertion", &G::_generate_assertion, assertion({}, {}, false), false}),
    golden_name);

}  // namespace
}  // namespace binding_services_test
