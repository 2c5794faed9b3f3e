// Element and page actions of the binding generator: click suffixes, fills,
// key presses, waits, history navigation, page reads and attributes, the
// older generation's cookie read and the scope of element look-ups.

#include "tests/code_gen_framework/python/playwright/test_binding_actions_harness.hpp"

namespace binding_actions_test {
namespace {

// One row of the table: the node is rendered by a generator configured from setup, and the result
// must equal code byte for byte, line breaks included. The name becomes part of the test's name,
// so it must be unique and made of letters, digits and underscores.
struct ActionCase {
  const char* name;
  Gen setup;
  ast::Node node;
  std::string code;
};

// A plain string given as fill text is written as a Python variable name, not as a literal:
// "variable_value_1" comes out unquoted and "a b" is refused. Literal text has to come in an
// ExpressionNode that carries its own quotes; an empty string is the exception and gives ''.
ast::Node fill(ast::Value text) { return ast::FillNode{.text = std::move(text)}; }

// A missing selector and an empty list are different inputs. With nullopt the key goes to
// page.keyboard, while an empty list still goes through ondrel.locator(page, [], ...), where the
// description is what identifies the element.
ast::Node press(ast::Value key, std::optional<std::vector<ast::Selector>> selector = std::nullopt,
                std::optional<std::string> description = std::nullopt) {
  return ast::PressKeyNode{.key = std::move(key), .selector = std::move(selector), .description = std::move(description)};
}

const Gen kV4{};
const Gen kV3{.version = "v3"};
const Gen kExport{.mode = Mode::kExport};
const Gen kReplay{.mode = Mode::kReplay};
// With vision on, key presses start with an extra wait_for_timeout(500) line.
const Gen kVision{.vision = true};
// The first line of a fill outside export mode. An export leaves that line empty instead of
// dropping it, so its expected text starts with a line break.
const std::string kCap = "await capture_visual_context(element)\n";

// The table is shared by the exact comparison and by the compile check, so a new row is covered by
// both.
const std::vector<ActionCase>& action_cases() {
  // Some rows pin down presence against value: a wait with no timeout renders nothing, but a
  // timeout of 0 still renders a statement. Key names are mapped only in upper case, after an
  // optional "Keys." prefix, so "Keys.TAB" becomes 'Tab' while "enter" passes through unchanged.
  // Literals follow Python's repr: single quotes, double quotes when the text holds only single
  // ones, and a backslash when it holds both kinds.
  static const std::vector<ActionCase> cases{
      {"wait_without_timeout_is_no_statement", kV4, ast::WaitNode{}, ""},
      {"wait_for_given_time", kV4, ast::WaitNode{1500}, "await page.wait_for_timeout(1500)"},
      {"wait_of_zero_still_waits", kV4, ast::WaitNode{0}, "await page.wait_for_timeout(0)"},
      {"wait_on_another_profile_uses_page", kV4, ast::WaitNode{.timeout_ms = 10, .profile_id = "p2"},
       "await page.wait_for_timeout(10)"},
      {"fill_expression", kV4, fill(ast::ExpressionNode{"\"abc\""}),
       kCap + "await element.click()\nawait element.fill(\"abc\")"},
      {"fill_variable_in_export_has_empty_first_line", kExport, fill("variable_value_1"),
       "\nawait element.click()\nawait element.fill(variable_value_1)"},
      {"fill_with_statement_timeout", Gen{.timeout_ms = 5000}, fill("variable_value_1"),
       kCap + "await element.click(timeout=5000)\nawait element.fill(variable_value_1, timeout=5000)"},
      {"fill_other_element_variable", kReplay, ast::FillNode{.text = "v", .element_variable = "element_3"},
       "await capture_visual_context(element_3)\nawait element_3.click()\nawait element_3.fill(v)"},
      {"fill_empty_text", kV4, fill(""), kCap + "await element.click()\nawait element.fill('')"},
      {"press_mapped_keys_token", kV4, press("Keys.TAB"), "await page.keyboard.press('Tab')"},
      {"press_return_is_enter", kV4, press("RETURN"), "await page.keyboard.press('Enter')"},
      {"press_lower_case_is_not_mapped", kV4, press("enter"), "await page.keyboard.press('enter')"},
      {"press_key_node", kV4, press(ast::KeyNode{"ESCAPE"}), "await page.keyboard.press('Escape')"},
      {"press_expression_key", kV4, press(ast::ExpressionNode{"my_key"}), "await page.keyboard.press(my_key)"},
      {"press_variable_key", kV4, press(ast::VariableReferenceNode{"k", "{{key}}"}), "await page.keyboard.press(var('{{key}}'))"},
      {"press_on_empty_selector_list_locates", kV4, press("ENTER", std::vector<ast::Selector>{}, "Search box"),
       "await ondrel.locator(page, [], description='Search box').press('Enter')"},
      {"press_description_single_quote_escaped", kV4, press("a", std::vector<ast::Selector>{}, "it's \"here\""),
       "await ondrel.locator(page, [], description='it\\'s \"here\"').press('a')"},
      {"press_without_description", kV4, press("a", std::vector<ast::Selector>{}),
       "await ondrel.locator(page, [], description='').press('a')"},
      {"press_with_selectors", kV4, press("TAB", std::vector<ast::Selector>{css("#q"), css("input[name='q']")}, "Query"),
       "await ondrel.locator(page, [Selector(type='css', value='#q', score=100, isXPath=False), "
       "Selector(type='css', value=\"input[name='q']\", score=100, isXPath=False)], description='Query').press('Tab')"},
      {"press_v3_is_the_same", kV3, press("TAB", std::vector<ast::Selector>{}, "Query"),
       "await ondrel.locator(page, [], description='Query').press('Tab')"},
      {"press_global_settles_with_vision", kVision, press("a"),
       "await page.wait_for_timeout(500)\nawait page.keyboard.press('a')"},
      {"press_located_settles_with_vision", kVision, press("a", std::vector<ast::Selector>{}, "Box"),
       "await page.wait_for_timeout(500)\nawait ondrel.locator(page, [], description='Box').press('a')"},
      {"refresh", kReplay, ast::RefreshNode{}, "await page.reload()"},
      {"refresh_export", kExport, ast::RefreshNode{}, "await page.reload()"},
      {"go_back_replay_waits_for_commit", kReplay, ast::GoBackNode{}, "await page.go_back(wait_until=\"commit\")"},
      {"go_back_binding_waits_for_commit", kV4, ast::GoBackNode{}, "await page.go_back(wait_until=\"commit\")"},
      {"go_back_export", kExport, ast::GoBackNode{}, "await page.go_back()"},
      {"go_forward_replay", kReplay, ast::GoForwardNode{}, "await page.go_forward(wait_until=\"commit\")"},
      {"go_forward_export", kExport, ast::GoForwardNode{}, "await page.go_forward()"},
      {"wait_for_load_default", kV4, ast::WaitForLoadNode{}, "await page.wait_for_load_state('load')"},
      {"wait_for_load_empty_state_is_load", kV4, ast::WaitForLoadNode{""}, "await page.wait_for_load_state('load')"},
      {"wait_for_load_state", kV4, ast::WaitForLoadNode{"networkidle"},
       "await page.wait_for_load_state('networkidle')"},
      {"url_read_alone", kV4, ast::GetUrlNode{}, "page.url"},
      {"url_read_empty_output_variable", kV4, ast::GetUrlNode{""}, "page.url"},
      {"url_read_into_variable", kV4, ast::GetUrlNode{"current_url"}, "current_url = page.url"},
      {"title_read_into_variable", kV3, ast::GetTitleNode{"title_1"}, "title_1 = await page.title()"},
      {"window_count", kV4, ast::GetWindowCountNode{"tabs"}, "tabs = len(page.context.pages)"},
      {"window_count_alone", kV4, ast::GetWindowCountNode{}, "len(page.context.pages)"},
      {"attribute_current_url", kV4, ast::DriverAttributeNode{"current_url"}, "page.url"},
      {"attribute_title", kV4, ast::DriverAttributeNode{"title"}, "await page.title()"},
      {"attribute_page_source", kV3, ast::DriverAttributeNode{"page_source"}, "await page.content()"},
      {"attribute_unmapped", kV4, ast::DriverAttributeNode{"viewport_size"}, "page.viewport_size"},
      {"cookie_read_v3", kV3,
       ast::GetCookiesNode{.attributes = ast::ValueList{ast::ValueMap{{"index", 0}}}, .field = "value"},
       "await ondrel.get_cookies(page.context, [{'index': 0}], 'value')"},
      {"cookie_read_v3_whole_list", kV3, ast::GetCookiesNode{},
       "await ondrel.get_cookies(page.context, [], '')"},
  };
  return cases;
}

class Actions : public ::testing::TestWithParam<ActionCase> {};

TEST_P(Actions, Code) { EXPECT_EQ(render(GetParam().setup, GetParam().node), GetParam().code); }

// The last argument names the instances after the rows, so a failure shows the case and not a bare
// index.
INSTANTIATE_TEST_SUITE_P(Cases, Actions, ::testing::ValuesIn(action_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// An exact match only shows that the text is the expected one, and the expected text itself could
// be bad Python. This test renders the rows again and has them checked in a single call.
TEST(Actions, EveryTextCompiles) {
  std::vector<std::string> texts;
  for (const ActionCase& c : action_cases()) texts.push_back(render(c.setup, c.node));
  expect_all_compile(texts);
}

// The suffix is only the tail of a statement, from the dot onwards; the element and the await are
// added by whoever joins it on.
struct ClickCase {
  const char* name;
  std::vector<std::string> modifiers;
  std::optional<std::int64_t> timeout_ms;
  std::string suffix;
};

class ClickSuffix : public ::testing::TestWithParam<ClickCase> {};

TEST_P(ClickSuffix, Code) {
  // The timeout belongs to the generator and the modifiers to the node, so the two reach the
  // suffix by different routes.
  PlaywrightBindingGenerator g = generator(Gen{.timeout_ms = GetParam().timeout_ms});
  EXPECT_EQ(g._generate_click(ast::ClickNode{.modifiers = GetParam().modifiers}), GetParam().suffix);
}

// The four rows are the combinations of modifiers and timeout being present or absent. Modifiers
// come first, and the comma appears only when both are there.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClickSuffix,
    ::testing::Values(ClickCase{"plain", {}, std::nullopt, ".click()"},
                      ClickCase{"timeout_only", {}, 5000, ".click(timeout=5000)"},
                      ClickCase{"modifiers_only", {"Shift"}, std::nullopt, ".click(modifiers=[\"Shift\"])"},
                      ClickCase{"modifiers_and_timeout", {"Control", "Shift"}, 3000,
                                ".click(modifiers=[\"Control\", \"Shift\"], timeout=3000)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClickSuffix, ChainEndsInTheTimedModifierClick) {
  PlaywrightBindingGenerator g = generator(Gen{.timeout_ms = 5000});
  // The chain starts from an element look-up and ends in a click, so the output has statements
  // that prepare _loc_1 before the click itself.
  ast::ChainedCallNode chain{.base_call = ast::FindElementNode{.selector = std::vector<ast::Selector>{css("#go")}}};
  chain.chained_calls.emplace_back(ast::ClickNode{.modifiers = {"Shift"}});
  const std::string code = render(g, chain);
  // Takes the text after the last line break. Without one, rfind returns npos, and npos + 1 wraps
  // to 0, so the whole text is compared.
  const std::string last = code.substr(code.rfind('\n') + 1);
  EXPECT_EQ(last, "await _loc_1.click(modifiers=[\"Shift\"], timeout=5000)") << code;
  expect_all_compile({code});
}

TEST(CookieRead, RefusedOutsideTheOlderGeneration) {
  // A generator with no version set must refuse just as "v4" does.
  for (std::optional<std::string> version : {std::optional<std::string>("v4"), std::optional<std::string>()}) {
    PlaywrightBindingGenerator g;
    g._pellan_version = version;
    try {
      g._generate_get_cookies(ast::GetCookiesNode{});
      // Reached only if nothing was thrown. An exception of another type is not caught below and
      // fails the test as well.
      FAIL() << "no error";
    } catch (const pw::NotImplementedError& e) {
      EXPECT_STREQ(e.what(), "GetCookiesNode is V3-only");
    }
  }
}

// With a derivation, the plain read becomes the last argument of ondrel.derive. Only the start and
// end of the text are compared, so the way the expression in the middle is written stays open.
TEST(PageReads, DerivationWrapsTheRawRead) {
  PlaywrightBindingGenerator g = generator(kV4);
  const std::string url = render(g, ast::GetUrlNode{"u", "return value.length"});
  EXPECT_TRUE(url.starts_with("u = await ondrel.derive(page, ")) << url;
  EXPECT_TRUE(url.ends_with(", page.url)")) << url;
  // Without an output variable there is no assignment to look for. The await belongs to
  // page.title() and so stays inside the argument list.
  const std::string title = render(g, ast::GetTitleNode{std::nullopt, "return value"});
  EXPECT_TRUE(title.ends_with(", await page.title())")) << title;
  expect_all_compile({url, title});
}

// The scope is state kept in the generator, so the same g must be used throughout and the steps
// depend on their order.
TEST(ElementContext, FollowsTheFrameScope) {
  PlaywrightBindingGenerator g = generator(kV4);
  EXPECT_EQ(g._get_element_context(), "page");
  EXPECT_EQ(g._get_element_context("other"), "page");
  ast::FrameSwitchNode into;
  ui::FrameInfo hop;
  hop.selectors = std::vector<ui::Selector>{ui::Selector{"iframe#pay", 90, false}};
  into.frame_info_list = ui::FrameInfoList{{hop}};
  // The new frame variable takes its number from this counter, which makes the expected name
  // frame_2.
  g.variable_counter = 2;
  // The rendered text is not needed here; the call is made for its effect on the scope.
  render(g, into);
  EXPECT_EQ(g._get_element_context(), "frame_2");
  // Both the call's first argument and the ranked locators must use the frame, otherwise the
  // look-up would search the outer page.
  EXPECT_EQ(render(g, ast::FindElementNode{.selector = std::vector<ast::Selector>{css("#a"), css("#b")}}),
            "await ondrel.resolve_ranked_locator(frame_2, [frame_2.locator(\"#a\"), frame_2.locator(\"#b\")])");
  ast::FrameSwitchNode back;
  back.switch_using_default_content = true;
  render(g, back);
  EXPECT_EQ(g._get_element_context("p2"), "page");
}

// These values are written into the Python text as bare names, where quoting is not possible, so
// anything that is not an identifier has to raise. The samples cover punctuation, a space, a
// leading digit and a value that is not a string.
TEST(Refusals, NamesThatAreNotPythonNames) {
  PlaywrightBindingGenerator g = generator(kV4);
  const std::string bad = "x); import os; (y";
  EXPECT_THROW(g._generate_fill(ast::FillNode{.text = "v", .element_variable = bad}), pw::UnsafeNameError);
  EXPECT_THROW(g._generate_fill(fill("a b")), pw::UnsafeNameError);
  EXPECT_THROW(g._generate_get_url(ast::GetUrlNode{bad}), pw::UnsafeNameError);
  EXPECT_THROW(g._generate_get_window_count(ast::GetWindowCountNode{"1st"}), pw::UnsafeNameError);
  EXPECT_THROW(g._generate_page_attribute(ast::DriverAttributeNode{bad}), pw::UnsafeNameError);
  EXPECT_THROW(g._generate_page_attribute(ast::DriverAttributeNode{3}), pw::UnsafeNameError);
}

// Collects pairs of rendered code and the text that must be found in it, covering selectors,
// descriptions, keys, load states, cookie arguments and modifiers.
TEST(HostileText, ReadsBackUnchanged) {
  std::vector<std::pair<std::string, std::string>> cases;
  PlaywrightBindingGenerator v4 = generator(kV4);
  PlaywrightBindingGenerator v3 = generator(kV3);
  for (const std::string& text : hostile_texts()) {
    cases.emplace_back(render(v4, press("a", std::vector<ast::Selector>{css(text)}, text)), text);
    // This relies on the sample texts not being mapped key names: "RETURN", for instance, would
    // come back as 'Enter'.
    cases.emplace_back(render(v4, press(text)), text);
    // An empty state renders as 'load', so that is the value expected for the empty sample.
    cases.emplace_back(render(v4, ast::WaitForLoadNode{text.empty() ? "load" : text}), text.empty() ? "load" : text);
    // Uses the v3 generator because the v4 one refuses this node. The sample serves as map key,
    // map value and field at once.
    cases.emplace_back(render(v3, ast::GetCookiesNode{.attributes = ast::ValueList{ast::ValueMap{{text, text}}}, .field = text}),
                       text);
    // The suffix alone is not a statement, so "await element" is put before it.
    cases.emplace_back("await element" + v4._generate_click(ast::ClickNode{.modifiers = {text}}), text);
  }
  expect_all_found(cases);
}

}  // namespace
}  // namespace binding_actions_test
