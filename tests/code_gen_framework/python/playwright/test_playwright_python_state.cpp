// Cookies, local storage, the virtual clipboard, and the network and
// DevTools queries.

#include "tests/code_gen_framework/python/playwright/test_playwright_python_harness.hpp"

namespace pwgen_test {
namespace {

// Compares the exact Python text generated for browser state steps and queries. Each table row
// pairs one node and a version with its expected code; the parameterized test sends the node
// through the statement registry and compares strings, so a change of quote style alone fails a
// row. Small builders fill in the nodes. Two further tests call the test-level variable method
// directly, because they need an exception message or export mode, for which a row has no field.
struct StateCase {
  // Becomes the suffix of the test name, so it must be unique in the table and hold only letters,
  // digits and underscores, as GoogleTest requires.
  const char* name;
  std::string version;
  ast::Node node;
  std::string code;
};

class State : public ::testing::TestWithParam<StateCase> {};

TEST_P(State, Code) {
  PlaywrightPythonGenerator g;
  g._pellan_version = GetParam().version;
  // Fetched after the version is set, so that the registry comes from the strategy asked for under
  // this row's version, which the v3 row depends on.
  g._statement_registry = &g._pellan_strategy().statement_registry();
  EXPECT_EQ(g._generate_statement(stmt(GetParam().node)), GetParam().code);
}

ast::Node cookies(ast::ValueList list) {
  ast::SetCookiesNode n;
  n.cookies = std::move(list);
  return n;
}

// Wraps a query in a variable assignment. In the table the name does not reach the output: rows
// "c" and "p" both expect the global __result__ as target. In export mode the name is used, as in
// user_variables["k"].
ast::Node stored(std::string name, ast::Node value) {
  ast::TestLevelVariableNode v;
  v.name = std::move(name);
  v.value = std::move(value);
  return v;
}

// An interval of 2, a maximum of 10 and an empty log id are left out of the call. With ("n1", 3,
// 10) it gains network_log_id='n1' and polling_interval=3 but no max_polling_time; with ("", 2,
// 30) it gains max_polling_time=30 alone.
ast::Node network(std::string log_id, std::int64_t interval, std::int64_t max_time) {
  ast::NetworkQueryNode n;
  n.method = "GET";
  // The apostrophe makes the expected literal switch to double quotes, as Python's repr does,
  // while 'GET' keeps single ones.
  n.url = "https://a.test/it's";
  n.network_log_id = std::move(log_id);
  n.polling_interval = interval;
  n.max_polling_time = max_time;
  return n;
}

const std::string kAdd = "await get_page('default').context.add_cookies(";

// The cookie rows pin when a url is added: a mapping with only name and value gains the page's
// url, while one that has a url, domain or path does not. Strings directly in a cookie field are
// double-quoted, but those nested in a list or mapping are single-quoted, as in [True, None, 'a'].
// Storage writes give one evaluate call per key and cookie deletions one call per name, so
// deleting no cookies yields empty text.
INSTANTIATE_TEST_SUITE_P(
    Cases, State,
    ::testing::Values(
        StateCase{"cookie_gets_the_page_url", "v4", cookies({ast::ValueMap{{"name", "sid"}, {"value", "abc"}}}),
                  kAdd + "[{\"name\": \"sid\", \"value\": \"abc\", \"url\": get_page('default').url}])"},
        StateCase{"cookie_with_path_only", "v4", cookies({ast::ValueMap{{"name", "a"}, {"path", "/"}}}),
                  kAdd + "[{\"name\": \"a\", \"path\": \"/\"}])"},
        StateCase{"cookie_with_url", "v4", cookies({ast::ValueMap{{"url", "https://a.test"}}}),
                  kAdd + "[{\"url\": \"https://a.test\"}])"},
        StateCase{"cookie_values", "v4",
                  cookies({ast::ValueMap{{"secure", true}, {"expires", 42}, {"w", 2.5}, {"q", "a\"b"},
                                         {"v", ast::ExpressionNode{"token_1"}}, {"domain", "a.test"}}}),
                  kAdd + "[{\"secure\": True, \"expires\": 42, \"w\": 2.5, \"q\": \"a\\\"b\", \"v\": token_1, \"domain\": \"a.test\"}])"},
        // JSON's true, false and null are unknown names in Python: none, lists
        // and mappings are written as Python displays.
        StateCase{"cookie_null_and_list_values", "v4",
                  cookies({ast::ValueMap{{"expires", ast::Value()}, {"l", ast::ValueList{true, ast::Value(), "a"}},
                                         {"m", ast::ValueMap{{"k", false}}}, {"path", "/"}}}),
                  kAdd + "[{\"expires\": None, \"l\": [True, None, 'a'], \"m\": {'k': False}, \"path\": \"/\"}])"},
        StateCase{"cookie_value_from_a_variable", "v4",
                  cookies({ast::ValueMap{{"value", ast::VariableReferenceNode{"sid", std::nullopt}}, {"path", "/"}}}),
                  kAdd + "[{\"value\": await resolveVariable(name=\"sid\", template=''), \"path\": \"/\"}])"},
        StateCase{"no_cookies", "v4", cookies({}), kAdd + "[])"},
        StateCase{"delete_cookies", "v4", ast::DeleteCookiesNode{"default", {"a", "b"}},
                  "await get_page('default').context.clear_cookies(name=\"a\")\n"
                  "await get_page('default').context.clear_cookies(name=\"b\")"},
        StateCase{"delete_no_cookies", "v4", ast::DeleteCookiesNode{}, ""},
        StateCase{"clear_cookies", "v4", ast::ClearCookiesNode{}, "await get_page('default').context.clear_cookies()"},
        StateCase{"set_storage", "v4", ast::SetLocalStorageNode{"default", ast::ValueMap{{"k", "v"}, {"n", 3}}},
                  "await get_page('default').evaluate(\"([k, v]) => localStorage.setItem(k, v)\", [\"k\", \"v\"])\n"
                  "await get_page('default').evaluate(\"([k, v]) => localStorage.setItem(k, v)\", [\"n\", 3])"},
        StateCase{"delete_storage", "v4", ast::DeleteLocalStorageNode{"p2", {"k\xc3\xa9"}},
                  "await get_page('p2').evaluate(\"(k) => localStorage.removeItem(k)\", \"k\\u00e9\")"},
        StateCase{"clear_storage", "v4", ast::ClearLocalStorageNode{}, "await get_page('default').evaluate(\"() => localStorage.clear()\")"},
        StateCase{"clipboard_text", "v4", ast::SetClipboardNode{"default", "hi", ""}, "await clipboardWrite(\"hi\")"},
        StateCase{"clipboard_none", "v4", ast::SetClipboardNode{"default", ast::Value(), ""}, "await clipboardWrite(None)"},
        StateCase{"storage_flag_list", "v4", ast::SetLocalStorageNode{"default", ast::ValueMap{{"k", ast::ValueList{false}}}},
                  "await get_page('default').evaluate(\"([k, v]) => localStorage.setItem(k, v)\", [\"k\", [False]])"},
        StateCase{"clipboard_html", "v4", ast::SetClipboardNode{"default", "hi", "<b>hi</b>"},
                  "await clipboardWrite(\"hi\", html=\"<b>hi</b>\")"},
        StateCase{"paste", "v4", ast::PasteClipboardNode{}, "await clipboardPaste()"},
        StateCase{"clear_clipboard", "v4", ast::ClearClipboardNode{}, "await clipboardClear()"},
        StateCase{"clipboard_query", "v4", ast::DevToolsClipboardQueryNode{"result = 1"},
                  "await devtoolsClipboardQuery('result = 1')"},
        StateCase{"get_cookies_v3", "v3", ast::GetCookiesNode{}, "await ondrel.get_cookies(get_page('default').context, [], '')"},
        StateCase{"network_defaults", "v4", network("", 2, 10), "await networkQuery('GET', \"https://a.test/it's\", 0)"},
        StateCase{"network_log_id_and_interval", "v4", network("n1", 3, 10),
                  "await networkQuery('GET', \"https://a.test/it's\", 0, network_log_id='n1', polling_interval=3)"},
        StateCase{"network_max_time_only", "v4", network("", 2, 30),
                  "await networkQuery('GET', \"https://a.test/it's\", 0, max_polling_time=30)"},
        StateCase{"network_assertion", "v4", ast::NetworkAssertionNode{}, "evaluateNetworkAssertion({}, user_variables)"},
        StateCase{"api_calls_query", "v4", ast::ApiCallsQueryNode{}, "await apiCallsQuery('')"},
        StateCase{"stored_console_query", "v4", stored("c", ast::DevToolsConsoleQueryNode{"a = \"x\"\nb = 'y'"}),
                  "global __result__\n__result__ = await devtoolsConsoleQuery('a = \"x\"\\nb = \\'y\\'')"},
        StateCase{"stored_performance_query", "v4", stored("p", ast::DevToolsPerformanceQueryNode{"x"}),
                  "global __result__\n__result__ = await devtoolsPerformanceQuery('x')"}),
    [](const auto& info) { return std::string(info.param.name); });

// The version is not set here, so the v4 in the message is the generator's default. A try block is
// used because the message is compared as well as the type.
TEST(State, CookieReadsAreOlderGenerationOnly) {
  PlaywrightPythonGenerator g;
  try {
    g._generate_test_level_variable(stored("c", ast::GetCookiesNode{}));
    // Reached only when nothing was thrown; it records the failure and returns, without entering
    // the catch block.
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "GetCookiesNode is V3-only (pellan_version=v4)");
  }
}

// In export mode all three stored queries assign into user_variables, but only the cookies query
// also gets a hook call before it and a print after it.
TEST(State, ExportLabelsOfStoredQueries) {
  PlaywrightPythonGenerator g;
  g._export = true;
  EXPECT_EQ(g._generate_test_level_variable(stored("k", ast::DevToolsCookiesQueryNode{"x"})),
            "await corvexHook(get_page('default'), 'DevTools Cookies Query')\n"
            "user_variables[\"k\"] = await devtoolsCookiesQuery('x')\n"
            "print(f\"DevTools Cookies Query (k):\", user_variables[\"k\"])");
  EXPECT_EQ(g._generate_test_level_variable(stored("k", ast::DevToolsClipboardQueryNode{"x"})),
            "user_variables[\"k\"] = await devtoolsClipboardQuery('x')");
  EXPECT_EQ(g._generate_test_level_variable(stored("k", ast::DevToolsPerformanceQueryNode{"x"})),
            "user_variables[\"k\"] = await devtoolsPerformanceQuery('x')");
}

}  // namespace
}  // namespace pwgen_test
