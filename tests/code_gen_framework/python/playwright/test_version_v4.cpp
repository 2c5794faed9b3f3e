/*
 * Pins the Python text that PellanV4 generates for Playwright tabs, snapshots and until-loops, and
 * checks the hooks for which it returns nothing or passes its input through. Each test builds
 * syntax-tree nodes, renders them under a RenderContext and compares the result with literal
 * Python, so a change in spacing or line order fails here. The until-loop text is also executed
 * through the shared harness against scripted condition results, which ties the wording to its
 * behaviour. The last test feeds a sample of the snippets to a compile check.
 */
#include "code_gen_framework/python/playwright/version_v4.hpp"

#include "test_version_harness.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace pw = code_gen_framework::python::playwright;
namespace ast = abstract_syntax_tree::node;

// With no page_expr set, the mode decides how a new page is stored: replay text calls
// _runtime_set_page, while export and binding text assign to the page variable.
const pw::RenderContext kReplay{.mode = "replay"};
const pw::RenderContext kExport{.mode = "export"};
const pw::RenderContext kBinding{.mode = "binding"};
// A page_expr takes precedence over the mode: pages are then looked up as get_page('<profile>')
// and stored through set_page. kMultiReplay exists to show that replay mode does not bring
// _runtime_set_page back.
const pw::RenderContext kMulti{.mode = "export", .page_expr = "get_page"};
const pw::RenderContext kMultiReplay{.mode = "replay", .page_expr = "get_page"};

// One row gives a context and tab target plus the exact text expected for both switching and
// closing. An index of nullopt must render as tab 0.
struct TabCase {
  const char* name;
  pw::RenderContext ctx;
  std::optional<std::int64_t> index;
  std::string profile;
  std::string switch_text;
  std::string close_text;
};

class V4Tabs : public ::testing::TestWithParam<TabCase> {};

// Both nodes carry the identifier "Inbox", yet no expected text contains it: the tab is addressed
// by index alone.
TEST_P(V4Tabs, SwitchAndCloseByIndex) {
  const TabCase& c = GetParam();
  const pw::PellanV4 v4;
  const ast::SwitchTabNode sw{.tab_index = c.index, .tab_identifier = "Inbox", .profile_id = c.profile};
  const ast::CloseTabNode cl{.tab_index = c.index, .tab_identifier = "Inbox", .profile_id = c.profile};
  EXPECT_EQ(v4.switch_tab(c.ctx, sw), c.switch_text);
  EXPECT_EQ(v4.close_tab(c.ctx, cl), c.close_text);
}

// Closing stores the context in _ctx first, because the later lines reach the remaining tabs
// through it. After the close, pages[-1] is the last tab still open. Where page is not reassigned,
// as in replay, the text brings _ctx.pages[-1] to the front, since page would still name the old
// tab.
INSTANTIATE_TEST_SUITE_P(
    Cases, V4Tabs,
    ::testing::Values(
        TabCase{"Replay", kReplay, 2, "default", "_runtime_set_page(await ondrel.switch_tab(page.context, 2))",
                "_ctx = page.context\nawait _ctx.pages[2].close()\n_runtime_set_page(_ctx.pages[-1])\n"
                "await _ctx.pages[-1].bring_to_front()"},
        TabCase{"Binding", kBinding, 1, "default", "page = await ondrel.switch_tab(page.context, 1)",
                "_ctx = page.context\nawait _ctx.pages[1].close()\npage = _ctx.pages[-1]\nawait page.bring_to_front()"},
        TabCase{"ExportLikeBinding", kExport, 1, "default", "page = await ondrel.switch_tab(page.context, 1)",
                "_ctx = page.context\nawait _ctx.pages[1].close()\npage = _ctx.pages[-1]\nawait page.bring_to_front()"},
        TabCase{"NoIndexIsZero", kBinding, std::nullopt, "default", "page = await ondrel.switch_tab(page.context, 0)",
                "_ctx = page.context\nawait _ctx.pages[0].close()\npage = _ctx.pages[-1]\nawait page.bring_to_front()"},
        TabCase{"ReplayNoIndexIsZero", kReplay, std::nullopt, "default",
                "_runtime_set_page(await ondrel.switch_tab(page.context, 0))",
                "_ctx = page.context\nawait _ctx.pages[0].close()\n_runtime_set_page(_ctx.pages[-1])\n"
                "await _ctx.pages[-1].bring_to_front()"},
        TabCase{"MultiProfile", kMulti, 3, "buyer", "set_page(await switchTab(get_page('buyer').context, 3))",
                "_ctx = get_page('buyer').context\nawait _ctx.pages[3].close()\nset_page(_ctx.pages[-1])\n"
                "await _ctx.pages[-1].bring_to_front()"},
        TabCase{"MultiProfileIgnoresTheMode", kMultiReplay, std::nullopt, "default",
                "set_page(await switchTab(get_page('default').context, 0))",
                "_ctx = get_page('default').context\nawait _ctx.pages[0].close()\nset_page(_ctx.pages[-1])\n"
                "await _ctx.pages[-1].bring_to_front()"}),
    [](const auto& info) { return std::string(info.param.name); });

// The URL arrives as an already quoted Python literal and is pasted into goto as it stands. In
// replay the page is held in new_page and handed over only after goto has finished.
TEST(V4, NewTabRebindsOrHandsThePageToTheRunner) {
  const pw::PellanV4 v4;
  EXPECT_EQ(v4.new_tab(kReplay, {}, std::string("'https://a.test'")),
            "new_page = await page.context.new_page()\nawait new_page.goto('https://a.test')\n"
            "_runtime_set_page(new_page)");
  // Without a URL the goto line is left out and the blank tab is handed over directly.
  EXPECT_EQ(v4.new_tab(kReplay, {}, std::nullopt),
            "new_page = await page.context.new_page()\n_runtime_set_page(new_page)");
  EXPECT_EQ(v4.new_tab(kBinding, {}, std::nullopt), "page = await page.context.new_page()");
  EXPECT_EQ(v4.new_tab(kExport, {}, std::string("")), "page = await page.context.new_page()\nawait page.goto()");
}

TEST(V4, SnapshotThroughTheComparisonSdk) {
  // The snapshot looks its page up with get_page('p2') even though kReplay sets no page_expr.
  EXPECT_EQ(pw::PellanV4{}.visaro_snapshot(kReplay, ast::VisaroScreenshotNode{.profile_id = "p2"}, "'home'"),
            "await visaro_snapshot(get_page('p2'), 'home')");
  // A profile id is data: it cannot end the literal it stands in.
  EXPECT_EQ(pw::PellanV4{}.close_tab(kMulti, ast::CloseTabNode{.profile_id = "x'); evil('"}).substr(0, 38),
            "_ctx = get_page(\"x'); evil('\").context");
}

// The condition is tested after the body and the settle wait, so the body runs at least once
// whenever the iteration limit is above zero. This loop sets neither limit nor wait, which pins
// the defaults of 10 passes and 500 ms.
TEST(V4, UntilLoopChecksAfterTheWholeBody) {
  ast::WhileNode loop;
  loop.condition = ast::ExpressionNode{.value = "{{n}} > 2"};
  loop.body.statements = {ast::StatementNode{.expression = ast::VariableNode{.name = "n"}},
                          ast::StatementNode{.expression = ast::ClickNode{}}};
  const std::string text = pw::PellanV4{}.while_loop(kBinding, loop, codegen_test::record_block, "'{{n}} > 2'");
  EXPECT_EQ(text,
            "_condition_met = False\n"
            "_until_retries = 0\n"
            "while _until_retries < 10:\n"
            "    print(f\"[until-loop] iteration {_until_retries + 1}/10\")\n"
            "    events.append('n')\n"
            "    events.append('ClickNode')\n"
            "    await page.wait_for_timeout(500)\n"
            "    if await ondrel.check_until_condition(page, '{{n}} > 2'):\n"
            "        _condition_met = True\n"
            "        break\n"
            "    _until_retries += 1\n"
            "set_var(\"__result__\", {\"condition_met\": _condition_met, \"retries\": _until_retries + 1})");

  // The condition holds at the second check: two whole passes ran.
  auto run = codegen_test::run_loop(text, {false, true});
  // The first check is false and raises _until_retries to 1; the second is true and breaks before
  // the increment. The result is therefore 1 + 1 = 2, matching the two recorded passes.
  EXPECT_EQ(run.events, (std::vector<std::string>{"n", "ClickNode", "wait 500", "n", "ClickNode", "wait 500"}));
  EXPECT_EQ(run.result, nlohmann::ordered_json::parse(R"({"__result__": {"condition_met": true, "retries": 2}})"));

  // A limit of 0 is kept and does not fall back to 10. The loop is never entered, so no check
  // results are scripted, and the counter stays 0 and is reported as 0 + 1 = 1. The emptied body
  // renders as pass.
  loop.max_iterations = 0;
  loop.settle_ms = 25;
  loop.body.statements.clear();
  const std::string never = pw::PellanV4{}.while_loop(kBinding, loop, codegen_test::record_block, "'{{n}} > 2'");
  EXPECT_NE(never.find("while _until_retries < 0:\n"), std::string::npos);
  EXPECT_NE(never.find("/0\")\n    pass\n    await page.wait_for_timeout(25)\n"), std::string::npos);
  run = codegen_test::run_loop(never, {});
  EXPECT_EQ(run.checks, 0);
  EXPECT_EQ(run.result, nlohmann::ordered_json::parse(R"({"__result__": {"condition_met": false, "retries": 1}})"));

  // When every check fails, the increment also follows the last one: three passes leave the
  // counter at 3, reported as 4 with condition_met false.
  loop.max_iterations = 3;
  run = codegen_test::run_loop(pw::PellanV4{}.while_loop(kBinding, loop, codegen_test::record_block, "'{{n}} > 2'"),
                               {false, false, false});
  EXPECT_EQ(run.checks, 3);
  EXPECT_EQ(run.result, nlohmann::ordered_json::parse(R"({"__result__": {"condition_met": false, "retries": 4}})"));
}

// Declining takes a different form per hook: nullopt, an empty string or container, or false.
// Callers that test for one form would misread another, so each is pinned separately.
TEST(V4, DeclinesEveryOtherVersionPoint) {
  const pw::PellanV4 v4;
  const ast::ClickAtCoordinateNode at{.x = 1, .y = 2};
  for (const pw::RenderContext& ctx : {kReplay, kExport, kBinding, kMulti}) {
    EXPECT_FALSE(v4.coordinate_heal_applies(ctx));
    EXPECT_EQ(v4.active_page_heal(ctx), std::nullopt);
    EXPECT_EQ(v4.coordinate_action(ctx, std::cref(at), "click", "''"), std::nullopt);
    EXPECT_EQ(v4.drag_drop_at_coordinate(ctx, {}, "''", "''"), std::nullopt);
    EXPECT_EQ(v4.route_failure(ctx, ast::FunctionCallNode{.method = "_route_failure"}, "e"), std::nullopt);
    EXPECT_EQ(v4.set_input_files(ctx, ast::SetInputFilesNode{.selector = std::vector<ast::Selector>{}}, "page", "'f'"),
              std::nullopt);
    EXPECT_EQ(v4.press_key(ctx, ast::PressKeyNode{.selector = std::vector<ast::Selector>{}}, "page", "'Enter'"),
              std::nullopt);
    EXPECT_EQ(v4.configure_block(ctx, {}), "");
    EXPECT_TRUE(v4.blocked_import_modules(ctx).empty());
    // The answer is false even though true is passed in.
    EXPECT_FALSE(v4.network_default_enabled(ctx, true));
    EXPECT_TRUE(v4.condition_imports(ctx, "Condition(ResolvedCondition)").empty());
  }
  // A selector list that is present but empty does not count as selectorless.
  EXPECT_FALSE(v4.is_selectorless(ast::FindElementNode{.selector = std::vector<ast::Selector>{}}));
  ast::ChainedCallNode chain{.base_call = ast::FindElementNode{}};
  EXPECT_EQ(v4.chained_call_collapse(kBinding, chain, "page", "Save", "click", ""), std::nullopt);
  // The window assigns a found element to e and then drags that same e, a pair that belongs
  // together, and still no match is reported at position 0.
  const std::vector<ast::StatementNode> window = {
      ast::StatementNode{.expression = ast::VariableNode{.name = "e", .value = ast::FindElementNode{}}},
      ast::StatementNode{.expression = ast::ElementDragNode{.element_variable = "e"}}};
  EXPECT_EQ(v4.match_element_drag_window(kBinding, window, 0, nullptr, nullptr), std::nullopt);
  EXPECT_EQ(v4.textual_query("'d'", "'text'", "'href'"), std::nullopt);
  // Addresses are compared, not contents: every instance must return the one shared registry
  // rather than a copy.
  EXPECT_EQ(&v4.statement_registry(), &pw::playwright_registry());
  EXPECT_EQ(&v4.statement_registry(), &pw::PellanV4{}.statement_registry());

  const pw::ConfigureArgs args = {{"headless", ast::Value(true)}, {"name", ast::Value("t")}};
  // The arguments come back unchanged, with nothing added from the username in the runtime ids.
  EXPECT_EQ(v4.configure_extra_kwargs(kBinding, args, pw::RuntimeIds{.username = "u"}), args);
  EXPECT_EQ(v4.step_instruction_id(ast::StatementNode{.instruction_id = "ins-7"}), "ins-7");
  // An empty id stays an empty string, distinct from the nullopt returned when the node has no id.
  EXPECT_EQ(v4.step_instruction_id(ast::StatementNode{.instruction_id = ""}), "");
  EXPECT_EQ(v4.step_instruction_id(ast::StatementNode{}), std::nullopt);
}

// Default-constructed nodes are used on purpose, so the text must also parse when optional fields
// are unset. An empty error string means the snippet passed.
TEST(V4, EmittedTextIsValidPython) {
  const pw::PellanV4 v4;
  ast::WhileNode loop;
  loop.condition = ast::ExpressionNode{.value = "x"};
  std::vector<std::string> snippets = {
      v4.switch_tab(kReplay, {}), v4.switch_tab(kBinding, {}), v4.switch_tab(kMulti, {}),
      v4.close_tab(kReplay, {}), v4.close_tab(kBinding, {}), v4.close_tab(kMulti, {}),
      v4.new_tab(kReplay, {}, std::string("'u'")), v4.new_tab(kBinding, {}, std::string("'u'")),
      v4.visaro_snapshot(kExport, {}, "'n'"), v4.while_loop(kBinding, loop, codegen_test::record_block, "'x'")};
  for (const std::string& error : codegen_test::compile_errors(snippets)) EXPECT_EQ(error, "");
}

}  // namespace
