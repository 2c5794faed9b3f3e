// Whole binding files and replay bodies holding every action statement: what
// the step walker hands the emitters (per-statement timeouts, the frame
// scope across statements) and what CPython makes of the result.

#include "tests/code_gen_framework/python/playwright/test_binding_actions_harness.hpp"

#include "code_gen_framework/python/playwright/python_syntax_check.hpp"

namespace binding_actions_test {
namespace {

using ast::ScrollDirection;
using ast::ScrollType;

// Puts the timeout on the statement that wraps the node, not on the node itself, because the block
// walker reads it from there. timed(fill, 5000) makes the emitted fill carry timeout=5000.
ast::StatementNode timed(ast::Node node, std::int64_t timeout_ms) {
  ast::StatementNode s = stmt(std::move(node));
  s.timeout_ms = timeout_ms;
  return s;
}

// Builds a find step whose css selectors keep the order given. The count matters to the emitted
// code: one selector gives a plain page.locator line, while two go through
// ondrel.resolve_ranked_locator with a list of candidates.
ast::FindElementNode find(std::vector<std::string> selectors, std::string description = "the element") {
  std::vector<ast::Selector> list;
  for (std::string& s : selectors) list.push_back(css(std::move(s)));
  return ast::FindElementNode{.selector = std::move(list), .description = std::move(description)};
}

// Describes a switch through a single frame, so the list holds one hop with one selector. As the
// first switch of a generation it renders as frame_0 = page.frame_locator("iframe#pay").
ast::FrameSwitchNode into_frame() {
  ui::FrameInfo hop;
  hop.selectors = std::vector<ui::Selector>{ui::Selector{"iframe#pay", 90, false}};
  ast::FrameSwitchNode f;
  f.frame_info_list = ui::FrameInfoList{{hop}};
  return f;
}

// Fills setup, main and teardown, so that all three sections of a generated file have content to
// parse. The version travels inside the program, which is the only way the default-built
// generators in the test learn it. A new action statement belongs in the main block here to be
// covered by the syntax checks.
ast::ProgramNode every_action(const std::string& version) {
  // Gathers characters that end or break a Python literal when pasted in raw: both quote kinds, a
  // backslash, line breaks, a tab, the U+2028 separator, a lone surrogate in three-byte form and a
  // run of three double quotes. A value emitted without proper quoting then shows up as a syntax
  // error.
  const std::string hostile = "it's \"x\" \\ \n\r\t \xe2\x80\xa8 \xed\xa0\x80 \"\"\"";
  // Built ahead of the block because the chained click has to be appended after construction; the
  // block below takes a copy.
  ast::ChainedCallNode click{.base_call = find({"#login", "#login2"}, hostile)};
  click.chained_calls.emplace_back(ast::ClickNode{.modifiers = {"Shift"}});
  ast::ScrollNode element_scroll{.value = 100, .find_element = find({"#list"})};
  ast::ProgramNode p;
  p.pellan_version = version;
  p.setup = pwgen_test::block({stmt(ast::WaitForLoadNode{"domcontentloaded"})});
  // The fill text is an expression, emitted bare, so the hostile text goes through repr_str first
  // to become a Python literal. Other nodes get the raw text and leave the quoting to their
  // emitters. Several nodes appear in more than one form, such as a wait with and without a
  // duration, since each form can take its own path.
  p.main = pwgen_test::block({
      stmt(ast::VariableNode{"element", find({"#user"}, hostile)}, "Type the user name"),
      stmt(ast::FillNode{.text = ast::ExpressionNode{base::pytext::repr_str(hostile)}}),
      timed(ast::ChainedCallNode(click), 5000),
      stmt(ast::PressKeyNode{.key = "ENTER"}),
      stmt(ast::PressKeyNode{.key = hostile, .selector = std::vector<ast::Selector>{css(hostile)}, .description = hostile}),
      stmt(ast::WaitNode{250}),
      stmt(ast::WaitNode{}),
      stmt(ast::RefreshNode{}),
      stmt(ast::GoBackNode{}),
      stmt(ast::GoForwardNode{}),
      stmt(ast::GetUrlNode{"current_url"}),
      stmt(ast::GetTitleNode{"title_1"}),
      stmt(ast::GetWindowCountNode{"tabs"}),
      stmt(ast::NewTabNode{hostile}, "Open a tab"),
      stmt(ast::SwitchTabNode{1, hostile}),
      stmt(ast::CloseTabNode{1, hostile}),
      stmt(into_frame()),
      stmt(ast::VariableNode{"element", find({"#card"})}),
      stmt(ast::FrameSwitchNode{.switch_using_default_content = true}),
      stmt(ast::SetCookiesNode{.cookies = {ast::ValueMap{{"name", hostile}, {"value", hostile}}}}),
      stmt(ast::DeleteCookiesNode{.names = {hostile}}),
      stmt(ast::ClearCookiesNode{}),
      stmt(ast::SetLocalStorageNode{.items = ast::ValueMap{{hostile, hostile}}}),
      stmt(ast::DeleteLocalStorageNode{.keys = {hostile}}),
      stmt(ast::ClearLocalStorageNode{}),
      stmt(ast::ClickAtCoordinateNode{.x = 1, .y = 2, .description = hostile}),
      stmt(ast::HoverAtCoordinateNode{.x = 1, .y = 2}),
      stmt(ast::ClearAtCoordinateNode{.x = 1, .y = 2, .description = hostile}),
      stmt(ast::ScrollAtCoordinateNode{.x = 1, .y = 2, .delta_y = 100}),
      stmt(ast::ElementDragNode{.element_variable = "element", .dx = 5, .dy = -5}),
      stmt(ast::DragDropAtCoordinateNode{.start_x = 1, .start_y = 2, .end_x = 3, .end_y = 4, .source_description = hostile}),
      stmt(ast::ScrollNode{.scroll_direction = ScrollDirection::UP, .value = 50, .scroll_type = ScrollType::PERCENTAGE}),
      stmt(ast::ScrollNode{.scroll_direction = ScrollDirection::LEFT, .value = 2, .scroll_type = ScrollType::TIMES}),
      stmt(ast::ScrollNode{.scroll_type = ScrollType::NONE}),
      stmt(element_scroll),
      stmt(ast::ScrollIntoViewNode{.element_variable = "element"}),
      stmt(ast::ScrollIntoViewNode{.description = hostile, .selectorless = true}),
      stmt(ast::ScrollIntoViewNode{}),
  });
  p.teardown = pwgen_test::block({stmt(ast::DriverAttributeNode{"title"})});
  return p;
}

class EveryAction : public ::testing::TestWithParam<const char*> {
 protected:
  // Installs the CPython-backed check before each test body, so it is in place by the time a
  // generator runs.
  void SetUp() override { pw::set_python_syntax_check(pwgen_test::cpython_syntax); }
};

// Only the syntax of the output is judged; nothing is executed. One generator makes both replay
// bodies, so the second pass also shows that state left by the first does no harm to the syntax,
// while the two file forms each start from a fresh generator.
TEST_P(EveryAction, ReplayBodiesAndFilesParse) {
  PlaywrightBindingGenerator g;
  const ast::ProgramNode p = every_action(GetParam());
  for (bool vision : {true, false}) {
    const std::string body = g.generate_replay(p, vision);
    EXPECT_EQ(pwgen_test::module_syntax_error(body), "") << body;
  }
  PlaywrightBindingGenerator file;
  const std::string script = file.generate(p);
  EXPECT_EQ(pwgen_test::module_syntax_error(script), "") << script;
  PlaywrightBindingGenerator exported(true);
  const std::string exported_script = exported.generate(p);
  EXPECT_EQ(pwgen_test::module_syntax_error(exported_script), "") << exported_script;
  // Both names need their own search, since neither contains the other. An exported script must
  // hold no visual context calls, although the same program has many statements that can produce
  // them.
  EXPECT_EQ(exported_script.find("set_visual_context"), std::string::npos);
  EXPECT_EQ(exported_script.find("capture_visual_context"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Versions, EveryAction, ::testing::Values("v3", "v4"));

// Timed and untimed statements alternate, so a timeout that leaked into the next statement would
// appear in its text. The fill passes its 5000 to the click before it as well as to the fill call,
// and the chained click passes 3000 to its own click only.
TEST(StatementTimeout, ReachesClickAndFillOfItsOwnStatementOnly) {
  PlaywrightBindingGenerator g = generator(Gen{});
  ast::ChainedCallNode click{.base_call = find({"#go"})};
  click.chained_calls.emplace_back(ast::ClickNode{});
  const std::vector<std::string> lines = g._generate_block(pwgen_test::block({
      timed(ast::FillNode{.text = "v"}, 5000),
      stmt(ast::FillNode{.text = "v"}),
      timed(ast::ChainedCallNode(click), 3000),
      stmt(ast::ChainedCallNode(click)),
  }));
  const std::string text = pwgen_test::join_lines(lines);
  EXPECT_EQ(text,
            "await capture_visual_context(element)\nawait element.click(timeout=5000)\n"
            "await element.fill(v, timeout=5000)\n"
            "await capture_visual_context(element)\nawait element.click()\nawait element.fill(v)\n"
            "_loc_1 = page.locator(\"#go\")\nawait capture_visual_context(_loc_1)\nawait _loc_1.click(timeout=3000)\n"
            "_loc_2 = page.locator(\"#go\")\nawait capture_visual_context(_loc_2)\nawait _loc_2.click()");
  // The generator started without a timeout, and the block must leave it that way for whatever is
  // generated next.
  EXPECT_FALSE(g._current_stmt_timeout_ms.has_value());
}

// The same two-selector find is rendered inside and outside the frame. Two selectors make the
// scope visible both as the first argument of resolve_ranked_locator and in every candidate.
// Switching back emits only a Python comment, so the return to page comes from the generator's own
// state and not from a statement in the output.
TEST(FrameScope, LastsUntilTheNextFrameSwitch) {
  PlaywrightBindingGenerator g = generator(Gen{});
  const std::string text = pwgen_test::join_lines(g._generate_block(pwgen_test::block({
      stmt(into_frame()),
      stmt(ast::VariableNode{"element", find({"#a", "#b"})}),
      stmt(ast::FrameSwitchNode{.switch_using_default_content = true}),
      stmt(ast::VariableNode{"element", find({"#a", "#b"})}),
  })));
  EXPECT_EQ(text,
            "frame_0 = page.frame_locator(\"iframe#pay\")\n"
            "element = await ondrel.resolve_ranked_locator(frame_0, [frame_0.locator(\"#a\"), frame_0.locator(\"#b\")])\n"
            "# Reset to main page context\n"
            "element = await ondrel.resolve_ranked_locator(page, [page.locator(\"#a\"), page.locator(\"#b\")])");
}

}  // namespace
}  // namespace binding_actions_test
