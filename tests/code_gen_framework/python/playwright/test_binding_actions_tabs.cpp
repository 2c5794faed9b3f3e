// Tabs, frame scopes, cookies and local storage of the binding generator.

#include "tests/code_gen_framework/python/playwright/test_binding_actions_harness.hpp"

namespace binding_actions_test {
namespace {

// Checks the exact Python text rendered for tab, frame, cookie and local-storage nodes across two
// versions (v3, v4) and file, replay and export modes. Two tables pair a node with its expected
// code; the same rows are rendered again and handed to a compile check, so an expectation that
// matches but is not valid Python still fails. The frame tests keep one generator across several
// renders, because the current frame and the name counter live in it. The last test puts awkward
// strings into the text slots of these nodes and checks that they read back unchanged.
struct TabCase {
  const char* name;
  Gen gen;
  ast::Node node;
  std::string code;
};

// Empty braces take the defaults of Gen, which the rows treat as v4 in file mode: a new page is
// bound with a plain "page = ..." instead of a call to _runtime_set_page.
const Gen kV4{};
const Gen kV4Replay{.mode = Mode::kReplay};
const Gen kV4Export{.mode = Mode::kExport};
const Gen kV3{.version = "v3"};
const Gen kV3Replay{.version = "v3", .mode = Mode::kReplay};

// The rows are built on the first call and returned by reference, so the parameterised suite and
// the compile test use the same data. In v4 replay with an address, the page stays in new_page
// until goto has finished and is then passed to _runtime_set_page. A missing tab index renders as
// 0, and a title reaches the code in v3 but not in v4.
const std::vector<TabCase>& tab_cases() {
  static const std::vector<TabCase> cases{
      {"v4_new_tab_replay_without_url", kV4Replay, ast::NewTabNode{},
       "new_page = await page.context.new_page()\n_runtime_set_page(new_page)"},
      {"v4_new_tab_file_without_url", kV4, ast::NewTabNode{}, "page = await page.context.new_page()"},
      {"v4_new_tab_export_with_url", kV4Export, ast::NewTabNode{"https://a.test/"},
       "page = await page.context.new_page()\nawait page.goto('https://a.test/')"},
      {"v4_new_tab_replay_expression_url", kV4Replay, ast::NewTabNode{ast::ExpressionNode{"next_url"}},
       "new_page = await page.context.new_page()\nawait new_page.goto(next_url)\n_runtime_set_page(new_page)"},
      {"v3_new_tab_file_literal_url", kV3, ast::NewTabNode{"https://a.test/"},
       "page = await ondrel.new_tab(page.context, url='https://a.test/')"},
      {"v3_new_tab_expression_url", kV3, ast::NewTabNode{ast::ExpressionNode{"next_url"}},
       "page = await ondrel.new_tab(page.context, url=next_url)"},
      {"v3_new_tab_replay", kV3Replay, ast::NewTabNode{}, "_runtime_set_page(await ondrel.new_tab(page.context))"},
      // An address taken from a variable is read at run time, like any expression.
      {"v3_new_tab_variable_url", kV3, ast::NewTabNode{ast::VariableReferenceNode{"next", "{{next_url}}"}},
       "page = await ondrel.new_tab(page.context, url=var('{{next_url}}'))"},
      {"v4_new_tab_replay_variable_url", kV4Replay, ast::NewTabNode{ast::VariableReferenceNode{"next", "{{next_url}}"}},
       "new_page = await page.context.new_page()\nawait new_page.goto(var('{{next_url}}'))\n_runtime_set_page(new_page)"},
      {"v4_switch_without_index_goes_to_first", kV4, ast::SwitchTabNode{},
       "page = await ondrel.switch_tab(page.context, 0)"},
      {"v4_switch_replay", kV4Replay, ast::SwitchTabNode{2}, "_runtime_set_page(await ondrel.switch_tab(page.context, 2))"},
      {"v4_switch_ignores_title", kV4, ast::SwitchTabNode{std::nullopt, "Inbox"},
       "page = await ondrel.switch_tab(page.context, 0)"},
      {"v3_switch_by_title", kV3, ast::SwitchTabNode{std::nullopt, "Inbox"},
       "page = await ondrel.switch_tab(page.context, 0, title='Inbox')"},
      {"v3_switch_empty_title_is_no_title", kV3Replay, ast::SwitchTabNode{1, ""},
       "_runtime_set_page(await ondrel.switch_tab(page.context, 1))"},
      {"v4_close_file", kV4, ast::CloseTabNode{1},
       "_ctx = page.context\nawait _ctx.pages[1].close()\npage = _ctx.pages[-1]\nawait page.bring_to_front()"},
      {"v4_close_replay", kV4Replay, ast::CloseTabNode{},
       "_ctx = page.context\nawait _ctx.pages[0].close()\n_runtime_set_page(_ctx.pages[-1])\n"
       "await _ctx.pages[-1].bring_to_front()"},
      {"v3_close_file_by_title", kV3, ast::CloseTabNode{std::nullopt, "Inbox"},
       "await ondrel.close_tab(page.context, index=0, title='Inbox')\npage = page.context.pages[-1]\n"
       "await page.bring_to_front()"},
      {"v3_close_replay", kV3Replay, ast::CloseTabNode{1},
       "await ondrel.close_tab(page.context, index=1)\n_runtime_set_page(page.context.pages[-1])\n"
       "await page.context.pages[-1].bring_to_front()"},
      {"tab_on_another_profile_uses_page", kV4, ast::SwitchTabNode{.tab_index = 1, .profile_id = "p2"},
       "page = await ondrel.switch_tab(page.context, 1)"},
  };
  return cases;
}

class Tabs : public ::testing::TestWithParam<TabCase> {};

// The whole text is compared, so the order of lines and the absence of a final line feed are part
// of what is checked.
TEST_P(Tabs, Code) { EXPECT_EQ(render(GetParam().gen, GetParam().node), GetParam().code); }

// The row name becomes the test name, so it must be unique in the table and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Tabs, ::testing::ValuesIn(tab_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The parameterised suite is registered as Cases/Tabs, so this plain test can use the suite name
// Tabs without a clash.
TEST(Tabs, EveryTextCompiles) {
  std::vector<std::string> texts;
  for (const TabCase& c : tab_cases()) texts.push_back(render(c.gen, c.node));
  expect_all_compile(texts);
}

// ---------------------------------------------------------------------------
// Frame scopes.

ui::FrameInfo hop(ui::FrameType type, std::string selector, bool xpath = false) {
  ui::FrameInfo h;
  h.type = type;
  // The second selector must not appear in the output. It is both later in the list and lower in
  // number (10 against 90), so these tests do not tell which of the two decides.
  h.selectors = std::vector<ui::Selector>{ui::Selector{std::move(selector), 90, xpath}, ui::Selector{"ignored", 10, false}};
  return h;
}

ast::FrameSwitchNode frame_switch(std::vector<ui::FrameInfo> hops, bool reset = false) {
  ast::FrameSwitchNode f;
  f.switch_using_default_content = reset;
  // Without hops the list stays unset instead of being set to an empty one, so the tests without
  // hops exercise a node that has no frame list.
  if (!hops.empty()) f.frame_info_list = ui::FrameInfoList{std::move(hops)};
  return f;
}

TEST(Frames, HopsChainIntoThePreviousFrame) {
  PlaywrightBindingGenerator g = generator(kV4);
  // Starting at 4 shows that frame names come from the shared counter: two hops take 4 and 5 and
  // leave it at 6.
  g.variable_counter = 4;
  EXPECT_EQ(render(g, frame_switch({hop(ui::FrameType::IFRAME, "iframe#pay"), hop(ui::FrameType::SHADOW, "my-card")})),
            "frame_4 = page.frame_locator(\"iframe#pay\")\n"
            "frame_5 = frame_4.locator(\"my-card\").locator(\"css=:scope > *\")");
  // This is the number in the name of the last hop, frame_5, and not the number of hops.
  EXPECT_EQ(g.last_frame, 5);
  EXPECT_EQ(g.variable_counter, 6);
  // The next switch starts again from the page; fresh names keep counting.
  EXPECT_EQ(render(g, frame_switch({hop(ui::FrameType::IFRAME, "#inner")})), "frame_6 = page.frame_locator(\"#inner\")");
  // The frame_6 render moves the counter from 6 to 7. This helper returns 8, so it increments
  // first and then returns, while a frame uses the current number and increments afterwards.
  EXPECT_EQ(g._get_new_variable_counter(), 8);
}

// A shadow hop needs two chained locator calls, an iframe hop one frame_locator call, and either
// kind can start from page. The generator is reused, so the second switch begins at frame_1
// although its chain starts from the page again.
TEST(Frames, ShadowFirstHopAndTwoIframes) {
  PlaywrightBindingGenerator g = generator(kV3);
  EXPECT_EQ(render(g, frame_switch({hop(ui::FrameType::SHADOW, "my-host")})),
            "frame_0 = page.locator(\"my-host\").locator(\"css=:scope > *\")");
  ast::FrameSwitchNode two = frame_switch({hop(ui::FrameType::IFRAME, "#a"), hop(ui::FrameType::IFRAME, "#b")});
  // Another profile changes nothing in the text: the chain still starts from page.
  two.profile_id = "p2";
  EXPECT_EQ(render(g, two), "frame_1 = page.frame_locator(\"#a\")\nframe_2 = frame_1.frame_locator(\"#b\")");
}

TEST(Frames, XPathSelectorKeepsItsQuotes) {
  PlaywrightBindingGenerator g = generator(kV4);
  // The selector gets the prefix xpath= and is written between double quotes, so its own quotes
  // need a backslash: "Pay" becomes \"Pay\". The check after the comparison confirms that Python
  // reads the original selector back.
  const std::string code = render(g, frame_switch({hop(ui::FrameType::IFRAME, "//iframe[@title=\"Pay\"]", true)}));
  EXPECT_EQ(code, "frame_0 = page.frame_locator(\"xpath=//iframe[@title=\\\"Pay\\\"]\")");
  expect_all_found({{code, "xpath=//iframe[@title=\"Pay\"]"}});
}

TEST(Frames, ResetWithoutHopsReturnsToThePage) {
  PlaywrightBindingGenerator g = generator(kV4);
  render(g, frame_switch({hop(ui::FrameType::IFRAME, "#a")}));
  // The test stops here unless a frame is current; otherwise the reset below could pass without
  // having changed anything.
  ASSERT_EQ(g.last_frame, 0);
  EXPECT_EQ(render(g, frame_switch({}, true)), "# Reset to main page context");
  EXPECT_EQ(g.last_frame, code_gen_framework::python::PAGE_CONTEXT);
  render(g, frame_switch({hop(ui::FrameType::IFRAME, "#a")}));
  // With neither hops nor the reset flag nothing is written, yet the scope still falls back to the
  // page. The render just before entered a frame again, so this call is what restores
  // PAGE_CONTEXT.
  EXPECT_EQ(render(g, frame_switch({})), "");
  EXPECT_EQ(g.last_frame, code_gen_framework::python::PAGE_CONTEXT);
}

// ---------------------------------------------------------------------------
// Cookies and local storage.

struct StorageCase {
  const char* name;
  ast::Node node;
  std::string code;
};

// A cookie gets "url": page.url appended when it has none of url, domain and path. A domain alone
// or a path alone is enough to suppress it, and an empty mapping becomes {"url": page.url}. Keys
// keep the order in which they were given.
const std::vector<StorageCase>& storage_cases() {
  // Plain texts are written between double quotes, but values nested in a storage item use
  // Python's repr form, as in {'on': True, 'list': [None]}. The astral key is written as
  // '\U0001f600', because a JSON surrogate pair in a Python literal would read as two characters.
  static const std::vector<StorageCase> cases{
      {"cookie_with_domain_has_no_url",
       ast::SetCookiesNode{.cookies = {ast::ValueMap{{"name", "sid"}, {"value", "abc"}, {"domain", "a.test"}}}},
       "await page.context.add_cookies([{\"name\": \"sid\", \"value\": \"abc\", \"domain\": \"a.test\"}])"},
      {"cookie_without_scope_takes_the_page_url", ast::SetCookiesNode{.cookies = {ast::ValueMap{{"name", "sid"}, {"value", "abc"}}}},
       "await page.context.add_cookies([{\"name\": \"sid\", \"value\": \"abc\", \"url\": page.url}])"},
      {"cookie_value_kinds",
       ast::SetCookiesNode{.cookies = {ast::ValueMap{{"secure", true},
                                                     {"expires", 3},
                                                     {"value", "abc"},
                                                     {"name", ast::ExpressionNode{"variable_value_1"}},
                                                     {"path", "/"}}}},
       "await page.context.add_cookies([{\"secure\": True, \"expires\": 3, \"value\": \"abc\", "
       "\"name\": variable_value_1, \"path\": \"/\"}])"},
      // JSON's null would be an unknown name in Python.
      {"cookie_null_value_is_none",
       ast::SetCookiesNode{.cookies = {ast::ValueMap{{"name", "sid"}, {"expires", ast::Value()}, {"path", "/"}}}},
       "await page.context.add_cookies([{\"name\": \"sid\", \"expires\": None, \"path\": \"/\"}])"},
      {"two_cookies", ast::SetCookiesNode{.cookies = {ast::ValueMap{{"url", "https://a.test"}}, ast::ValueMap{}}},
       "await page.context.add_cookies([{\"url\": \"https://a.test\"}, {\"url\": page.url}])"},
      {"no_cookies", ast::SetCookiesNode{}, "await page.context.add_cookies([])"},
      {"cookies_on_another_profile_use_page", ast::ClearCookiesNode{"p2"}, "await page.context.clear_cookies()"},
      {"delete_two_cookies", ast::DeleteCookiesNode{.names = {"a", "b"}},
       "await page.context.clear_cookies(name=\"a\")\nawait page.context.clear_cookies(name=\"b\")"},
      {"delete_no_cookies", ast::DeleteCookiesNode{}, ""},
      {"set_storage_items",
       ast::SetLocalStorageNode{.items = ast::ValueMap{{"theme", "dark"}, {"count", 2}, {"token", ast::ExpressionNode{"tok"}}}},
       "await page.evaluate(\"([k, v]) => localStorage.setItem(k, v)\", [\"theme\", \"dark\"])\n"
       "await page.evaluate(\"([k, v]) => localStorage.setItem(k, v)\", [\"count\", 2])\n"
       "await page.evaluate(\"([k, v]) => localStorage.setItem(k, v)\", [\"token\", tok])"},
      {"set_storage_nested_value_is_python",
       ast::SetLocalStorageNode{.items = ast::ValueMap{{"prefs", ast::ValueMap{{"on", true}, {"list", ast::ValueList{nullptr}}}}}},
       "await page.evaluate(\"([k, v]) => localStorage.setItem(k, v)\", [\"prefs\", {'on': True, 'list': [None]}])"},
      {"variable_values_are_read_at_run_time",
       ast::SetLocalStorageNode{.items = ast::ValueMap{{"token", ast::VariableReferenceNode{"tok", "{{tok}}"}}}},
       "await page.evaluate(\"([k, v]) => localStorage.setItem(k, v)\", [\"token\", var('{{tok}}')])"},
      {"set_no_storage_items", ast::SetLocalStorageNode{}, ""},
      {"remove_storage_keys", ast::DeleteLocalStorageNode{.keys = {"a", "b"}},
       "await page.evaluate(\"(k) => localStorage.removeItem(k)\", \"a\")\n"
       "await page.evaluate(\"(k) => localStorage.removeItem(k)\", \"b\")"},
      {"remove_no_storage_keys", ast::DeleteLocalStorageNode{}, ""},
      {"clear_storage", ast::ClearLocalStorageNode{}, "await page.evaluate(\"() => localStorage.clear()\")"},
      {"astral_key_reads_back_as_one_character", ast::DeleteLocalStorageNode{.keys = {"\xf0\x9f\x98\x80"}},
       "await page.evaluate(\"(k) => localStorage.removeItem(k)\", '\\U0001f600')"},
  };
  return cases;
}

class Storage : public ::testing::TestWithParam<StorageCase> {};

// One expected text serves v4 in file mode and v3 in replay mode, so neither version nor mode may
// influence these nodes.
TEST_P(Storage, Code) {
  EXPECT_EQ(render(kV4, GetParam().node), GetParam().code);
  EXPECT_EQ(render(kV3Replay, GetParam().node), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Cases, Storage, ::testing::ValuesIn(storage_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Storage, EveryTextCompiles) {
  std::vector<std::string> texts;
  // Rendering with kV4 alone is enough, since the test above holds the v3 replay text to the same
  // expectation.
  for (const StorageCase& c : storage_cases()) texts.push_back(render(kV4, c.node));
  expect_all_compile(texts);
}

// A cookie must be a mapping; a bare string raises std::invalid_argument while rendering, so no
// Python is produced from it.
TEST(Storage, ACookieThatIsNoMappingIsRefused) {
  EXPECT_THROW(render(kV4, ast::SetCookiesNode{.cookies = {"sid=abc"}}), std::invalid_argument);
}

TEST(HostileText, ReadsBackUnchanged) {
  std::vector<std::pair<std::string, std::string>> cases;
  for (const std::string& text : hostile_texts()) {
    for (const Gen& gen : {kV4, kV3, kV3Replay}) cases.emplace_back(render(gen, ast::NewTabNode{text}), text);
    // An empty title counts as no title and leaves no trace in the code, so "t" stands in for it;
    // otherwise there would be nothing to find.
    cases.emplace_back(render(kV3, ast::SwitchTabNode{1, text.empty() ? "t" : text}), text.empty() ? "t" : text);
    cases.emplace_back(render(kV3, ast::CloseTabNode{1, text.empty() ? "t" : text}), text.empty() ? "t" : text);
    PlaywrightBindingGenerator g = generator(kV4);
    cases.emplace_back(render(g, frame_switch({hop(ui::FrameType::IFRAME, text)})), text);
    // The xpath flag adds a prefix inside the literal, so the string to find is the prefix and the
    // text together.
    cases.emplace_back(render(g, frame_switch({hop(ui::FrameType::SHADOW, text, true)})), "xpath=" + text);
    // Keys and values are tried separately, because a text can be quoted correctly in one position
    // and not in the other.
    cases.emplace_back(render(g, ast::SetCookiesNode{.cookies = {ast::ValueMap{{text, "v"}}}}), text);
    cases.emplace_back(render(g, ast::SetCookiesNode{.cookies = {ast::ValueMap{{"value", text}}}}), text);
    cases.emplace_back(render(g, ast::DeleteCookiesNode{.names = {text}}), text);
    cases.emplace_back(render(g, ast::SetLocalStorageNode{.items = ast::ValueMap{{text, "v"}}}), text);
    cases.emplace_back(render(g, ast::SetLocalStorageNode{.items = ast::ValueMap{{"k", text}}}), text);
    // A text inside a list takes the nested repr form instead of the double-quoted one, so it
    // needs its own check beside the plain value above.
    cases.emplace_back(render(g, ast::SetLocalStorageNode{.items = ast::ValueMap{{"k", ast::ValueList{text}}}}), text);
    cases.emplace_back(render(g, ast::DeleteLocalStorageNode{.keys = {text}}), text);
  }
  expect_all_found(cases);
}

}  // namespace
}  // namespace binding_actions_test
