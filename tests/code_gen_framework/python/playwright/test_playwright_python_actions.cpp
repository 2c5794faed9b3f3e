// Element actions on bound locator variables, key presses and file uploads.

#include "tests/code_gen_framework/python/playwright/test_playwright_python_harness.hpp"

namespace pwgen_test {
namespace {

using abstract_syntax_tree::action::SelectorKind;

// Runs table rows of element actions through a fresh generator and compares the emitted Python
// text character by character. Small builders turn plain arguments into AST nodes; the
// parameterised test copies a row's version and flags onto the generator, takes that version's
// statement registry and dispatches the node through it, so routing is tested along with
// rendering. The two plain tests at the end call the handlers directly, for input that has to
// throw instead of producing code.
struct ActionCase {
  const char* name;
  std::string version;
  ast::Node node;
  std::string code;
  // The flags come last and default to false, so a row for the ordinary mode can stop after its
  // expected code.
  bool export_mode = false;
  // Rows are positional, so a vision row has to spell out the export flag first, as in false,
  // true.
  bool vision = false;
};

// The instantiated suite is called Cases/Actions, which lets the plain TEST(Actions, ...) cases
// reuse the word without mixing two fixtures in one suite.
class Actions : public ::testing::TestWithParam<ActionCase> {};

TEST_P(Actions, Code) {
  PlaywrightPythonGenerator g;
  g._pellan_version = GetParam().version;
  // The version must be set before this lookup, or a v3 row would be dispatched through another
  // version's handlers. The generator keeps only the address, so the registry has to outlive the
  // call below.
  g._statement_registry = &g._pellan_strategy().statement_registry();
  g._export = GetParam().export_mode;
  g._use_vision_api = GetParam().vision;
  EXPECT_EQ(g._generate_statement(stmt(GetParam().node)), GetParam().code);
}

// The kind of value decides the rendering: text that carries its own double quotes is a literal,
// bare text such as variable_value_1 is written as a variable name, and an ExpressionNode is
// written as code.
ast::Node fill(ast::Value text) {
  ast::FillNode f;
  f.text = std::move(text);
  return f;
}

// A default-constructed Value means "not given" and differs from an empty string: select("",
// ast::Value()) gives select_option(value=''), while two absent values give select_option(). The
// index is optional for the same reason, so that 0 still counts as a choice.
ast::Node select(ast::Value value, ast::Value label, std::optional<std::int64_t> index = std::nullopt,
                 std::optional<std::string> role = std::nullopt) {
  ast::SelectNode s;
  s.value = std::move(value);
  s.label = std::move(label);
  s.index = index;
  s.click_child_role = std::move(role);
  return s;
}

// For the selector, an engaged but empty list is not the same as nullopt. In v3 the empty list
// yields a press on ondrel.locator(...), while nullopt yields a press on the page keyboard; v4
// uses the keyboard in both cases.
ast::Node press(ast::Value key, std::optional<std::vector<ast::Selector>> selector = std::nullopt,
                std::optional<std::string> description = std::nullopt) {
  ast::PressKeyNode p;
  p.key = std::move(key);
  p.selector = std::move(selector);
  p.description = std::move(description);
  return p;
}

// The single path takes precedence over the list, and an empty path string counts as absent, so
// the list is used then. A list stays a Python list even with one entry: {"b.txt"} becomes
// ['b.txt'].
ast::Node upload(ast::Value path, ast::Value paths, bool downloads = false,
                 std::optional<std::vector<ast::Selector>> selector = std::nullopt, ast::Value description = {}) {
  ast::SetInputFilesNode u;
  u.file_path = std::move(path);
  u.file_paths = std::move(paths);
  u.resolve_downloads_path = downloads;
  u.selector = std::move(selector);
  u.description = std::move(description);
  return u;
}

// Stands before the element actions in ordinary mode. Exported code has an empty line in its
// place, which is why the export rows expect a leading line feed.
const std::string kCap = "await capture_visual_context(element)\n";
// Leaves the parenthesis of os.path.join open; the row adds the path and the closing one, once for
// each path in a list.
const std::string kDl = "os.path.join(os.path.expanduser(\"~/Downloads\"), ";

// Expected texts are whole statements joined by line feeds, with none at the end. In select rows
// value goes before label and label before index; a child role replaces select_option by a click
// on the option whose name is the value, or on the element itself when there is no name. For v3,
// blur() follows only when something was selected. Strings follow Python's own quoting: single
// quotes by default, double quotes when the text holds only a single quote, so it's comes out as
// "it's".
INSTANTIATE_TEST_SUITE_P(
    Cases, Actions,
    ::testing::Values(
        ActionCase{"click_suffix", "v4", ast::ClickNode{}, ".click()"},
        ActionCase{"click_modifiers_in_order", "v4", ast::ClickNode{.modifiers = {"Shift", "Alt"}},
                   ".click(modifiers=['Shift', 'Alt'])"},
        ActionCase{"hover", "v4", ast::HoverNode{}, kCap + "await element.hover()"},
        ActionCase{"hover_export", "v4", ast::HoverNode{}, "\nawait element.hover()", true},
        ActionCase{"drag_captures_the_target", "v4", ast::DragDropNode{},
                   "await capture_visual_context(target_element)\nawait source_element.drag_to(target_element)"},
        ActionCase{"fill_literal_resolves", "v4", fill("\"{{user}}\""),
                   kCap + "await element.click()\nawait element.fill(await resolveVariable(name=\"\", template=\"{{user}}\"))"},
        ActionCase{"fill_variable_name", "v4", fill("variable_value_1"),
                   kCap + "await element.click()\nawait element.fill(variable_value_1)"},
        ActionCase{"fill_expression", "v4", fill(ast::ExpressionNode{"\"abc\""}),
                   kCap + "await element.click()\nawait element.fill(\"abc\")"},
        // Neither a literal nor a variable name: the field is filled with nothing.
        ActionCase{"fill_empty_text", "v4", fill(""), kCap + "await element.click()\nawait element.fill('')"},
        ActionCase{"select_value_wins", "v4", select("v", "l"), kCap + "await element.select_option(value='v')"},
        ActionCase{"select_empty_value", "v4", select("", ast::Value()), kCap + "await element.select_option(value='')"},
        ActionCase{"select_index_zero", "v4", select(ast::Value(), ast::Value(), 0), kCap + "await element.select_option(index=0)"},
        ActionCase{"select_hostile_label", "v4", select(ast::Value(), "it's\\\n"),
                   kCap + "await element.select_option(label=\"it's\\\\\\n\")"},
        ActionCase{"select_hostile_value", "v4", select("a\\'b\n", "ignored"),
                   kCap + "await element.select_option(value=\"a\\\\'b\\n\")"},
        ActionCase{"select_nothing", "v4", select(ast::Value(), ast::Value()), kCap + "await element.select_option()"},
        ActionCase{"custom_dropdown", "v4", select("Red", ast::Value(), std::nullopt, "option"),
                   "child = element.get_by_role('option', name='Red', exact=True)\n"
                   "await capture_visual_context(child)\nawait child.click()"},
        ActionCase{"custom_dropdown_without_name", "v4", select(ast::Value(), ast::Value(), std::nullopt, "option"),
                   "await element.click()"},
        ActionCase{"v3_select_blurs", "v3", select(ast::Value(), "l"),
                   kCap + "await element.select_option(label='l')\nawait element.blur()"},
        ActionCase{"v3_select_value_blurs", "v3", select("v", ast::Value()),
                   kCap + "await element.select_option(value='v')\nawait element.blur()"},
        ActionCase{"v3_select_index_blurs", "v3", select(ast::Value(), ast::Value(), 0),
                   kCap + "await element.select_option(index=0)\nawait element.blur()"},
        ActionCase{"v3_select_nothing_no_blur", "v3", select(ast::Value(), ast::Value()), kCap + "await element.select_option()"},
        ActionCase{"v3_custom_no_blur", "v3", select("Red", ast::Value(), std::nullopt, "option"),
                   "child = element.get_by_role('option', name='Red', exact=True)\n"
                   "await capture_visual_context(child)\nawait child.click()"},
        ActionCase{"press_enter", "v4", press("ENTER"), "await get_page('default').keyboard.press('Enter')"},
        ActionCase{"press_keys_enter", "v4", press("Keys.ENTER"), "await get_page('default').keyboard.press('Enter')"},
        ActionCase{"press_case_sensitive", "v4", press("enter"), "await get_page('default').keyboard.press('enter')"},
        ActionCase{"press_number_by_its_text", "v4", press(5), "await get_page('default').keyboard.press('5')"},
        ActionCase{"press_combination", "v4", press("Control+A"), "await get_page('default').keyboard.press('Control+A')"},
        ActionCase{"press_v4_selector_ignored", "v4", press("TAB", std::vector<ast::Selector>{}),
                   "await get_page('default').keyboard.press('Tab')"},
        ActionCase{"press_v3_located", "v3", press("TAB", std::vector<ast::Selector>{}, "the box"),
                   "await ondrel.locator(get_page('default'), [], description='the box').press('Tab')"},
        ActionCase{"press_v3_global", "v3", press("TAB"), "await get_page('default').keyboard.press('Tab')"},
        ActionCase{"press_vision_pause", "v4", press("a"),
                   "await get_page('default').wait_for_timeout(500)\nawait get_page('default').keyboard.press('a')", false, true},
        ActionCase{"press_vision_pause_before_located", "v3", press("TAB", std::vector<ast::Selector>{}, "the box"),
                   "await get_page('default').wait_for_timeout(500)\n"
                   "await ondrel.locator(get_page('default'), [], description='the box').press('Tab')",
                   false, true},
        ActionCase{"scroll_into_view", "v4", ast::ScrollIntoViewNode{.element_variable = "element"},
                   kCap + "await element.scroll_into_view_if_needed()"},
        ActionCase{"scroll_to_top", "v4", ast::ScrollIntoViewNode{}, "await get_page('default').evaluate('window.scrollTo(0, 0)')"},
        ActionCase{"upload_path_wins", "v4", upload("a.txt", ast::ValueList{"b.txt"}), kCap + "await element.set_input_files('a.txt')"},
        ActionCase{"upload_list_of_one", "v4", upload("", ast::ValueList{"b.txt"}),
                   kCap + "await element.set_input_files(['b.txt'])"},
        ActionCase{"upload_downloads_each", "v4", upload(ast::Value(), ast::ValueList{"a", "b"}, true),
                   kCap + "await element.set_input_files([" + kDl + "'a'), " + kDl + "'b')])"},
        ActionCase{"upload_reference", "v4", upload(ast::VariableReferenceNode{"f", std::nullopt}, ast::Value(), true),
                   kCap + "await element.set_input_files(" + kDl + "await resolveVariable(name=\"f\", template='')))"},
        ActionCase{"upload_export", "v4", upload("a", ast::Value()), "\nawait element.set_input_files('a')", true},
        ActionCase{"upload_v3_located", "v3", upload("a", ast::Value(), false, std::vector<ast::Selector>{}, "Resume field"),
                   "await ondrel.locator(get_page('default'), description='Resume field').set_input_files('a')"}),
    [](const auto& info) { return std::string(info.param.name); });

// The element-bound and the located (V3) upload fail alike without paths.
TEST(Actions, UploadWithoutPathsIsAnError) {
  // The v3 entry needs an engaged selector to reach the located form, and an empty list is enough
  // for that.
  for (const auto& [version, selector] :
       {std::pair<std::string, std::optional<std::vector<ast::Selector>>>{"v4", std::nullopt},
        {"v3", std::vector<ast::Selector>{}}}) {
    // No registry is needed here because the handler is called directly; only the version matters.
    PlaywrightPythonGenerator g;
    g._pellan_version = version;
    try {
      // Both the empty string and the empty list have to count as missing, otherwise the script
      // would upload nothing without notice.
      g._generate_set_input_files(upload("", ast::ValueList{}, false, selector, "Resume field"));
      // Reached only if nothing was thrown. It is non-fatal, so the other version is still
      // checked.
      ADD_FAILURE() << version;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "SetInputFilesNode requires either file_path or file_paths") << version;
    }
  }
}

// These names are written into the Python source without quotes, so the generator has to check
// them itself.
TEST(Actions, VariableNamesThatAreNotIdentifiersAreRefused) {
  PlaywrightPythonGenerator g;
  ast::HoverNode h;
  // Placed in the capture call this would still parse, as capture_visual_context(x); import os;
  // (y), so Python would raise no syntax error.
  h.element_variable = "x); import os; (y";
  EXPECT_THROW(g._generate_hover(h), std::invalid_argument);
  // Without surrounding quotes the text is taken for a variable name, and the blank rules it out
  // as an identifier. Empty text is different: it is accepted and fills ''.
  EXPECT_THROW(g._generate_fill(fill("a b")), std::invalid_argument);
}

}  // namespace
}  // namespace pwgen_test
