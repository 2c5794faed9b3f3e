/*
 * Pins the Python text that PellanV3 emits for each kind of step and, where the text alone says
 * little, runs it. A test typically calls one method of the shared strategy with a render context
 * and compares the result; an empty optional means that V3 gives no text for that case. The
 * contexts vary the mode and the page expression, the two inputs that steer the branches. The
 * harness compiles snippets as the body of an async function and runs until-loops on scripted
 * answers, while the tab and configure tests bring small fakes for the objects their text calls.
 */
#include "code_gen_framework/python/playwright/version_v3.hpp"

#include "base/pytext.hpp"
#include "test_version_harness.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace pw = code_gen_framework::python::playwright;
namespace ast = abstract_syntax_tree::node;
using abstract_syntax_tree::action::Selector;
using abstract_syntax_tree::ui_types::SelectorType;

// In this mode V3 returns nothing for coordinate actions, coordinate drags, the drag window and
// the active page heal, and it hands new pages to _runtime_set_page.
const pw::RenderContext kReplay{.mode = "replay"};
const pw::RenderContext kExport{.mode = "export"};
const pw::RenderContext kBinding{.mode = "binding"};
// Has the mode of kBinding and differs only in the page expression. With get_page the tab methods
// address a page by profile id and store it through set_page, where kBinding assigns to the
// variable page.
const pw::RenderContext kMulti{.mode = "binding", .page_expr = "get_page"};

// The text must be a JSON object, because the result of as_map is dereferenced without a check.
// The map is returned by value, as the parsed value it comes from is gone at the end of the
// statement.
ast::ValueMap M(const std::string& json_text) {
  return *ast::value_from_json(base::pytext::loads(json_text)).as_map();
}

// Shared by the tests; this works because it is const and whatever varies, such as the context and
// the node, comes in as an argument.
const pw::PellanV3 v3;

// ---------------------------------------------------------------------------
// Coordinate heal and gestures

TEST(V3CoordinateHeal, AppliesOutsideReplayOnly) {
  const ast::ClickAtCoordinateNode click{.x = 120, .y = 45};
  const ast::HoverAtCoordinateNode hover{.x = 120, .y = 45};
  const ast::ClearAtCoordinateNode clear{.x = 3, .y = 4};
  EXPECT_FALSE(v3.coordinate_heal_applies(kReplay));
  EXPECT_TRUE(v3.coordinate_heal_applies(kExport));
  EXPECT_TRUE(v3.coordinate_heal_applies(kBinding));
  // The node is passed by reference, so it has to outlive the call. In replay there is no text at
  // all; in the other modes the element is located by description and the recorded point goes
  // along as fallback_coordinates.
  EXPECT_EQ(v3.coordinate_action(kReplay, std::cref(click), "click", "'Submit'"), std::nullopt);
  EXPECT_EQ(v3.coordinate_action(kBinding, std::cref(click), "click", "'Submit'"),
            "await ondrel.locator(page, description='Submit').click(fallback_coordinates=(120, 45))");
  EXPECT_EQ(v3.coordinate_action(kExport, std::cref(hover), "hover", "'Submit'"),
            "await ondrel.locator(page, description='Submit').hover(fallback_coordinates=(120, 45))");
  // An empty description is still written out, as description=''.
  EXPECT_EQ(v3.coordinate_action(kExport, std::cref(clear), "clear", "''"),
            "await ondrel.locator(page, description='').clear(fallback_coordinates=(3, 4))");
  const ast::DragDropAtCoordinateNode drag{.start_x = 1, .start_y = 2, .end_x = 30, .end_y = 40};
  EXPECT_EQ(v3.drag_drop_at_coordinate(kReplay, drag, "'a'", "'b'"), std::nullopt);
  // Both descriptions arrive as finished Python expressions: 'card' brings its own quotes, and
  // desc_var ends up as a bare name. The points are nested as ((1, 2), (30, 40)), start before
  // end.
  EXPECT_EQ(v3.drag_drop_at_coordinate(kBinding, drag, "'card'", "desc_var"),
            "await ondrel.drag_drop(page, [], [], source_description='card', target_description=desc_var, "
            "fallback_coordinates=((1, 2), (30, 40)))");
}

// One click modifier with the text expected from each of two paths. They need separate
// expectations because a gesture at a point is played through page.mouse, while one on a locator
// uses the locator's own methods or an ondrel helper.
struct GestureCase {
  const char* name;
  std::string modifier;  // JSON of the click modifier
  // Keys held during the click. Meta is expected back as Control on both paths.
  std::vector<std::string> modifiers;
  std::string at_coordinates;  // coordinate_action at (10, 20)
  std::string on_locator;      // chained_call_collapse with description Save
};

class V3Gestures : public ::testing::TestWithParam<GestureCase> {};

TEST_P(V3Gestures, AtCoordinatesAndOnALocator) {
  const GestureCase& c = GetParam();
  const ast::ValueMap modifier = M(c.modifier);
  const ast::ClickAtCoordinateNode at{.x = 10, .y = 20, .modifiers = c.modifiers, .click_modifier = modifier};
  EXPECT_EQ(v3.coordinate_action(kBinding, std::cref(at), "click", "'Save'"), c.at_coordinates);
  // The empty selector list makes the chain selectorless, without which chained_call_collapse
  // would return nothing.
  ast::ChainedCallNode chain{.base_call = ast::FindElementNode{.selector = std::vector<Selector>{}}};
  chain.chained_calls.emplace_back(ast::ClickNode{.modifiers = c.modifiers, .click_modifier = modifier});
  // The description is passed here without quotes and the method adds them, whereas
  // coordinate_action above takes a finished literal.
  EXPECT_EQ(v3.chained_call_collapse(kBinding, chain, "page", "Save", "click", ""), c.on_locator);
  // Hover never takes a gesture.
  const ast::HoverAtCoordinateNode hover{.x = 10, .y = 20};
  EXPECT_EQ(v3.coordinate_action(kBinding, std::cref(hover), "hover", "'Save'"),
            "await ondrel.locator(page, description='Save').hover(fallback_coordinates=(10, 20))");
  // Every gesture is one line of valid Python.
  for (const auto& e : codegen_test::compile_errors({c.at_coordinates, c.on_locator})) EXPECT_EQ(e, "");
}

// A right click at a point presses its keys in order and releases them in reverse: Shift, Control,
// click, Control, Shift. A frequency of 2, also the default, becomes dblclick; from 3 on the count
// is passed, with a gap of 0.1 unless a duration is given. A templated frequency at a point
// replaces the stored 2 and is converted by int(float(...)), so a resolved "3.0" counts as 3. A
// long press at a point sleeps 0.1 longer than asked: 2 gives 2.1 seconds. An unknown kind or an
// empty modifier ends as a plain click.
INSTANTIATE_TEST_SUITE_P(
    Cases, V3Gestures,
    ::testing::Values(
        GestureCase{"RightClick", R"({"kind": "right_click"})", {}, "await page.mouse.click(10, 20, button='right')",
                    "await ondrel.locator(page, description='Save').click(button='right')"},
        GestureCase{"RightClickHoldingKeys", R"({"kind": "right_click"})", {"Shift", "Meta"},
                    "await page.keyboard.down('Shift'); await page.keyboard.down('Control'); "
                    "await page.mouse.click(10, 20, button='right'); await page.keyboard.up('Control'); "
                    "await page.keyboard.up('Shift')",
                    "await ondrel.locator(page, description='Save').click(button='right', modifiers=['Shift', "
                    "'Control'])"},
        GestureCase{"DoubleClick", R"({"kind": "multi_click", "frequency": 2})", {"Shift"},
                    "await page.mouse.dblclick(10, 20)", "await ondrel.locator(page, description='Save').dblclick()"},
        GestureCase{"DefaultFrequencyIsTwo", R"({"kind": "multi_click"})", {}, "await page.mouse.dblclick(10, 20)",
                    "await ondrel.locator(page, description='Save').dblclick()"},
        GestureCase{"TripleClick", R"({"kind": "multi_click", "frequency": 3})", {},
                    "await page.mouse.click(10, 20, click_count=3)",
                    "await ondrel.multi_click(ondrel.locator(page, description='Save'), frequency=3, gap=0.1)"},
        GestureCase{"FourClicksWithGap", R"({"kind": "multi_click", "frequency": 4, "duration": 0.25})", {},
                    "await page.mouse.click(10, 20, click_count=4)",
                    "await ondrel.multi_click(ondrel.locator(page, description='Save'), frequency=4, gap=0.25)"},
        GestureCase{"TemplatedFrequency",
                    R"({"kind": "multi_click", "frequency": 2, "variables": {"frequency": "${clicks}"}})", {},
                    "await page.mouse.click(10, 20, click_count=int(float(await resolveVariable(name=\"\", "
                    "template='${clicks}'))))",
                    "await ondrel.multi_click(ondrel.locator(page, description='Save'), frequency=2, gap=0.1, "
                    "variables={'frequency': '${clicks}'})"},
        GestureCase{"LongPressWithoutDuration", R"({"kind": "long_press"})", {},
                    "await page.mouse.move(10, 20); await page.mouse.down(); await asyncio.sleep(0.0 + 0.1); "
                    "await page.mouse.up()",
                    "await ondrel.long_press(ondrel.locator(page, description='Save'), duration=0.0)"},
        GestureCase{"LongPressOfTwoSeconds", R"({"kind": "long_press", "duration": 2})", {},
                    "await page.mouse.move(10, 20); await page.mouse.down(); await asyncio.sleep(2 + 0.1); "
                    "await page.mouse.up()",
                    "await ondrel.long_press(ondrel.locator(page, description='Save'), duration=2)"},
        GestureCase{"TemplatedLongPress", R"({"kind": "long_press", "variables": {"duration": "${var}"}})", {},
                    "await page.mouse.move(10, 20); await page.mouse.down(); await asyncio.sleep(float(await "
                    "resolveVariable(name=\"\", template='${var}')) + 0.1); await page.mouse.up()",
                    "await ondrel.long_press(ondrel.locator(page, description='Save'), duration=0.0, "
                    "variables={'duration': '${var}'})"},
        GestureCase{"UnknownKindIsAPlainClick", R"({"kind": "triple_click"})", {},
                    "await ondrel.locator(page, description='Save').click(fallback_coordinates=(10, 20))",
                    "await ondrel.locator(page, description='Save').click()"},
        GestureCase{"EmptyModifierIsAPlainClick", "{}", {"Shift"},
                    "await ondrel.locator(page, description='Save').click(fallback_coordinates=(10, 20))",
                    "await ondrel.locator(page, description='Save').click()"}),
    [](const auto& info) { return std::string(info.param.name); });

// Click modifiers come from records: a value that is not a number stays a
// literal, never code.
TEST(V3Gestures, NonNumericModifierValuesStayLiterals) {
  // Pasted in as code, this frequency would close the call and start a new statement. The null
  // duration matters too: it is written as None, while a missing duration gives the default gap of
  // 0.1.
  const ast::ValueMap modifier = M(R"({"kind": "multi_click", "frequency": "3); import os #", "duration": null})");
  const ast::ClickAtCoordinateNode at{.x = 1, .y = 2, .click_modifier = modifier};
  EXPECT_EQ(v3.coordinate_action(kBinding, std::cref(at), "click", "''"),
            "await page.mouse.click(1, 2, click_count='3); import os #')");
  EXPECT_EQ(v3.selector_bound_gesture("_loc_1", modifier, {}),
            "await ondrel.multi_click(_loc_1, frequency='3); import os #', gap=None)");
  // The raw string leaves the escape to the JSON parser, so the duration holds a real newline. It
  // must come out escaped again, since a bare one would split a gesture that has to stay on one
  // line.
  const ast::ValueMap press = M(R"({"kind": "long_press", "duration": "1)\nx = (2"})");
  const ast::ClickAtCoordinateNode hold{.x = 1, .y = 2, .click_modifier = press};
  const auto code = *v3.coordinate_action(kBinding, std::cref(hold), "click", "''");
  EXPECT_NE(code.find("asyncio.sleep('1)\\nx = (2' + 0.1)"), std::string::npos) << code;
  for (const auto& e : codegen_test::compile_errors({code})) EXPECT_EQ(e, "");
}

// Profile ids come from nodes: they are written as string literals.
TEST(V3Tabs, ProfileIdsAreLiterals) {
  // The apostrophe makes the literal switch to double quotes, the way Python's repr does.
  EXPECT_EQ(v3.switch_tab(kMulti, ast::SwitchTabNode{.profile_id = "it's"}),
            "set_page(await switchTab(get_page(\"it's\").context, 0))");
  EXPECT_EQ(v3.visaro_snapshot(kExport, ast::VisaroScreenshotNode{.profile_id = "a') or x('"}, "'n'"),
            "await ondrel.visaro_snapshot(get_page(\"a') or x('\"), 'n')");
}

TEST(V3Gestures, SelectorBoundGestureOnAMaterialisedLocator) {
  // The locator is already held by a Python variable here, so the gesture is called on its name
  // and no description appears.
  EXPECT_EQ(v3.selector_bound_gesture("_loc_3", M(R"({"kind": "right_click"})"), {"Meta"}),
            "await _loc_3.click(button='right', modifiers=['Control'])");
  // An unknown kind gives nothing here, unlike coordinate_action, which falls back to a plain
  // click itself.
  EXPECT_EQ(v3.selector_bound_gesture("_loc_1", M(R"({"kind": "none"})"), {}), std::nullopt);
  EXPECT_EQ(v3.selector_bound_gesture("_loc_1", M(R"({"kind": "multi_click", "frequency": 2})"), {}),
            "await _loc_1.dblclick()");
}

TEST(V3SelectorlessChains, CollapseOnlyWithoutSelectors) {
  ast::ChainedCallNode with_selector{
      .base_call = ast::FindElementNode{.selector = std::vector<Selector>{Selector(SelectorType::CSS, "#a")}}};
  // A single selector is enough to prevent the collapse.
  EXPECT_EQ(v3.chained_call_collapse(kBinding, with_selector, "page", "Save", "click", ""), std::nullopt);
  EXPECT_FALSE(v3.is_selectorless(with_selector.base_call.as<ast::FindElementNode>()));
  const ast::ChainedCallNode bare{.base_call = ast::FindElementNode{.selector = std::vector<Selector>{}}};
  EXPECT_TRUE(v3.is_selectorless(bare.base_call.as<ast::FindElementNode>()));
  // A selector list that was never set counts as selectorless, just like an empty one.
  EXPECT_TRUE(v3.is_selectorless(ast::FindElementNode{}));
  // The description arrives with its escapes in place and is only wrapped in quotes; escaping it
  // again would double the backslash. The page expression and the argument are likewise inserted
  // as code.
  EXPECT_EQ(v3.chained_call_collapse(kBinding, bare, "get_page('p1')", "it\\'s", "fill", "'x'"),
            "await ondrel.locator(get_page('p1'), description='it\\'s').fill('x')");
  // Collapsing works in replay as well, in contrast to the coordinate forms.
  EXPECT_EQ(v3.chained_call_collapse(kReplay, bare, "page", "", "click", ""),
            "await ondrel.locator(page, description='').click()");
}

// ---------------------------------------------------------------------------
// Element drag window

TEST(V3ElementDrag, FoldsAFindAndTheDragOfItsElement) {
  // Builds the first half of the pair: a statement that stores a found element in el. The drag
  // below names the same variable, and that link is what allows the two to be folded.
  auto find = [](ast::Value description) {
    return ast::StatementNode{
        .expression = ast::VariableNode{.name = "el", .value = ast::FindElementNode{.description = description}},
        .description = "Find the slider"};
  };
  const auto drag = ast::StatementNode{.expression = ast::ElementDragNode{.element_variable = "el", .dx = 50, .dy = 0}};
  const pw::PyStr py_str = [](std::string_view s) { return base::pytext::repr_str(s); };
  // Returns a fixed text, so resolved_expr in a result shows that the description went through the
  // renderer and not through py_str.
  const pw::RenderExpression render = [](const ast::Value&) { return std::string("resolved_expr"); };

  const std::vector<ast::StatementNode> window = {find("slider"), drag};
  const auto folded = v3.match_element_drag_window(kBinding, window, 0, render, py_str);
  ASSERT_TRUE(folded);
  // The 2 matches the two statements folded, the find and the drag. The plain description is
  // quoted by py_str, and the find's statement description is carried into the result.
  EXPECT_EQ(*folded, (pw::DragWindow{2, "await ondrel.element_drag(page, [], 50, 0, description='slider')",
                                     "Find the slider"}));
  // A null description drops the keyword altogether instead of passing an empty one.
  EXPECT_EQ(v3.match_element_drag_window(kBinding, {find(ast::Value()), drag}, 0, render, py_str)->code,
            "await ondrel.element_drag(page, [], 50, 0)");
  EXPECT_EQ(v3.match_element_drag_window(kExport, {find(ast::ExpressionNode{.value = "'x'"}), drag}, 0, render, py_str)
                ->code,
            "await ondrel.element_drag(page, [], 50, 0, description=resolved_expr)");

  EXPECT_EQ(v3.match_element_drag_window(kReplay, window, 0, render, py_str), std::nullopt);
  // Index 1 points at the drag itself, and a window has to begin with the find.
  EXPECT_EQ(v3.match_element_drag_window(kBinding, window, 1, render, py_str), std::nullopt);
  const auto other = ast::StatementNode{.expression = ast::ElementDragNode{.element_variable = "other"}};
  // The drag refers to another variable, so folding would drag an element that this find never
  // located.
  EXPECT_EQ(v3.match_element_drag_window(kBinding, {find("slider"), other}, 0, render, py_str), std::nullopt);
  const auto not_find =
      ast::StatementNode{.expression = ast::VariableNode{.name = "el", .value = ast::ExpressionNode{}}};
  // The variable name matches, but its value is an ordinary expression, not a find.
  EXPECT_EQ(v3.match_element_drag_window(kBinding, {not_find, drag}, 0, render, py_str), std::nullopt);
}

// ---------------------------------------------------------------------------
// Uploads, key presses, queries, snapshots, typing

TEST(V3Locators, UploadAndKeyPressLocateByDescription) {
  const ast::SetInputFilesNode no_selector{.description = "Avatar"};
  // A selector list that was never set gives nothing, even with a description; the empty list
  // below is enough to get the text.
  EXPECT_EQ(v3.set_input_files(kBinding, no_selector, "page", "'a.png'"), std::nullopt);
  ast::SetInputFilesNode upload{.description = "Avatar 'main'", .selector = std::vector<Selector>{}};
  const std::string expected = "await ondrel.locator(page, description='Avatar \\'main\\'').set_input_files(['a.png'])";
  EXPECT_EQ(v3.set_input_files(kBinding, upload, "page", "['a.png']"), expected);
  upload.selector->push_back(Selector(SelectorType::CSS, "#file"));
  // Neither the added selector nor replay mode changes anything, so the same expected text is used
  // again: uploads are located by description alone.
  EXPECT_EQ(v3.set_input_files(kReplay, upload, "page", "['a.png']"), expected);

  EXPECT_EQ(v3.press_key(kBinding, ast::PressKeyNode{.key = "Enter"}, "page", "'Enter'"), std::nullopt);
  ast::PressKeyNode press{.selector = std::vector<Selector>{}, .description = "Search box \\ 'q'\nx"};
  // The backslash has to be escaped before the quotes and the newline. In the other order, the
  // backslashes added for those would be doubled themselves.
  EXPECT_EQ(v3.press_key(kBinding, press, "get_page('default')", "'Enter'"),
            "await ondrel.locator(get_page('default'), [], description='Search box \\\\ \\'q\\'\\nx').press('Enter')");
  press.selector->push_back(Selector(SelectorType::CSS, "#q", 90, false));
  press.description = std::nullopt;
  // Key presses, unlike uploads, write their selectors out, with type, value, score and the XPath
  // flag. A missing description becomes an empty literal.
  EXPECT_EQ(v3.press_key(kBinding, press, "page", "'Tab'"),
            "await ondrel.locator(page, [Selector(type='css', value='#q', score=90, isXPath=False)], "
            "description='').press('Tab')");
}

// The escaped description denotes the description itself in Python.
TEST(V3Locators, EscapedDescriptionsAreExactLiterals) {
  // The last entry passes its length explicitly: 3 + 1 + 4 = 8 characters. Built from the pointer
  // alone, the string would end before the zero byte.
  const std::vector<std::string> descriptions = {"it's", "back\\slash", "two\nlines\r", "\"quoted\"", "caf\u00e9 \U0001F600",
                                                 "tab\there", std::string("nul\0byte", 8)};
  nlohmann::ordered_json input = nlohmann::ordered_json::array();
  for (const auto& d : descriptions) {
    ast::PressKeyNode press{.selector = std::vector<Selector>{}, .description = d};
    input.push_back({{"code", *v3.press_key(kBinding, press, "page", "'k'")}, {"description", d}});
  }
  // Nothing is executed here. The syntax tree is followed from the outer press call to the locator
  // call it is made on, and the description keyword is evaluated there as a literal.
  const auto same = codegen_test::ask_python(R"PY(
import ast, json, sys
out = []
for c in json.load(open(sys.argv[1], encoding="utf-8")):
    call = ast.parse(c["code"].removeprefix("await ")).body[0].value.func.value
    kw = {k.arg: ast.literal_eval(k.value) for k in call.keywords}
    out.append(kw["description"] == c["description"])
print(json.dumps(out))
)PY", input);
  for (std::size_t i = 0; i < descriptions.size(); ++i) EXPECT_TRUE(same[i].get<bool>()) << descriptions[i];
}

TEST(V3Locators, QueriesSnapshotsAndTyping) {
  EXPECT_EQ(v3.textual_query("'Price'", "'text'", "'data-x'"),
            "await ondrel.textual_query(page, 'Price', 'text', selected_attribute_name='data-x')");
  // Snapshots go through get_page even though these contexts use page as their expression; without
  // a profile id they ask for 'default'.
  EXPECT_EQ(v3.visaro_snapshot(kReplay, ast::VisaroScreenshotNode{}, "'home'"),
            "await ondrel.visaro_snapshot(get_page('default'), 'home')");
  EXPECT_EQ(v3.visaro_snapshot(kExport, ast::VisaroScreenshotNode{.profile_id = "b"}, "name"),
            "await ondrel.visaro_snapshot(get_page('b'), name)");

  const ast::FunctionCallNode one{.args = {ast::Value("amount")}};
  const ast::FunctionCallNode two{.args = {ast::Value("a"), ast::Value("b")}};
  // A lone argument that is not a quoted literal might be a number at run time, so it is wrapped
  // in str. Literals in either quote style stay as they are, and so do calls with two arguments or
  // none.
  EXPECT_EQ(v3.coerce_keyboard_type_text(one, "amount"), "str(amount)");
  EXPECT_EQ(v3.coerce_keyboard_type_text(one, "'text'"), "'text'");
  EXPECT_EQ(v3.coerce_keyboard_type_text(one, "\"text\""), "\"text\"");
  EXPECT_EQ(v3.coerce_keyboard_type_text(two, "a, b"), "a, b");
  EXPECT_EQ(v3.coerce_keyboard_type_text(ast::FunctionCallNode{}, ""), "");
}

// ---------------------------------------------------------------------------
// Scaffolding

TEST(V3Configure, BlockOfFourteenLinesWithCredentialsFromTheEnvironment) {
  // Without ids every keyword is still written, with an empty string as its value. The two
  // credentials are the exception and are look-ups in the environment.
  EXPECT_EQ(v3.configure_block(kExport, {}),
            "ondrel.configure(\n"
            "    pellan_version=\"v3\",\n"
            "    build=\"\",\n"
            "    name=\"\",\n"
            "    tc_id=\"\",\n"
            "    vantor_url=\"\",\n"
            "    code_export_id=\"\",\n"
            "    commit_id=\"\",\n"
            "    test_id=\"\",\n"
            "    org_id=\"\",\n"
            "    username=os.getenv(\"CX_USERNAME\", \"\"),\n"
            "    accesskey=os.getenv(\"CX_ACCESS_KEY\", \"\"),\n"
            "    session_id=\"\",\n"
            ")");
  // The name mixes quotes, a backslash, a non-ASCII letter and a newline, and tc_id is a number,
  // to show that values are escaped and turned into strings.
  const pw::RuntimeIds ids{.build = "b-1", .name = "Checkout \"fast\"\\ \u00e9\n", .tc_id = 42,
                           .username = "alice", .accesskey = "secret", .session_id = "s"};
  const std::string block = v3.configure_block(kExport, ids);
  EXPECT_NE(block.find("    build=\"b-1\",\n"), std::string::npos);
  EXPECT_NE(block.find("    tc_id=\"42\",\n"), std::string::npos);
  // The credentials are passed in, yet neither may show up in the text: the block reads them from
  // the environment when it runs.
  EXPECT_EQ(block.find("alice"), std::string::npos);
  EXPECT_EQ(block.find("secret"), std::string::npos);
  // Run the block: every value arrives exactly as passed.
  const std::string script = "import json, os\nclass ondrel:\n    @staticmethod\n    def configure(**kw):\n"
                             "        print(json.dumps(kw))\n" + block + "\n";
  // The fake configure prints its keywords as JSON, so the comparison below sees the values as
  // Python understood them, whatever their spelling in the block.
  const auto kw = nlohmann::ordered_json::parse(codegen_test::run_python(script, ""));
  EXPECT_EQ(kw["name"], "Checkout \"fast\"\\ \u00e9\n");
  EXPECT_EQ(kw["pellan_version"], "v3");
  // Python keeps keywords in call order and ordered_json keeps keys in document order, so the
  // first key here is the first one written.
  EXPECT_EQ(kw.begin().key(), "pellan_version");
}

TEST(V3Configure, KeywordsLandAtBothEndsOfTheBindingCall) {
  const pw::ConfigureArgs args = {{"headless", ast::Value(true)}, {"test_id", ast::Value("old")}};
  // An empty string and a null id both count as not given, so the version in front is the only
  // addition and the caller's test_id survives.
  const pw::ConfigureArgs none = v3.configure_extra_kwargs(kBinding, args, {.vantor_url = "", .org_id = ast::Value()});
  EXPECT_EQ(none, (pw::ConfigureArgs{{"pellan_version", ast::Value("v3")}, {"headless", ast::Value(true)},
                                     {"test_id", ast::Value("old")}}));
  // A given test_id replaces the caller's value without changing its place, while keywords the
  // caller lacks are appended. The build is left out, and bob and k are replaced by environment
  // look-ups.
  const pw::ConfigureArgs full = v3.configure_extra_kwargs(
      kBinding, args, {.build = "never", .vantor_url = "https://v", .test_id = "t-9", .username = "bob", .accesskey = "k",
                       .session_id = "s1"});
  EXPECT_EQ(full, (pw::ConfigureArgs{{"pellan_version", ast::Value("v3")},
                                     {"headless", ast::Value(true)},
                                     {"test_id", ast::Value("t-9")},
                                     {"vantor_url", ast::Value("https://v")},
                                     {"username", pw::_RawExpr{"os.getenv(\"CX_USERNAME\", \"\")"}},
                                     {"accesskey", pw::_RawExpr{"os.getenv(\"CX_ACCESS_KEY\", \"\")"}},
                                     {"session_id", ast::Value("s1")}}));
  // A version supplied by the caller keeps its value v9 but still moves to the front, ahead of a.
  const pw::ConfigureArgs own = v3.configure_extra_kwargs(kBinding, {{"a", 1}, {"pellan_version", "v9"}}, {});
  EXPECT_EQ(own, (pw::ConfigureArgs{{"pellan_version", ast::Value("v9")}, {"a", ast::Value(1)}}));
}

TEST(V3Imports, BlockedModulesExportImportsAndConditionNames) {
  EXPECT_EQ(v3.blocked_import_modules(kExport), (std::set<std::string>{"corvenna_playwright_driver"}));
  EXPECT_EQ(v3.export_module_imports(kExport), std::vector<std::string>{"import ondrel"});
  struct Case {
    const char* body;
    std::vector<std::string> lines;
  };
  // Names count as whole words anywhere in the text, inside strings and comments too. MyCondition,
  // Condition_x and ConditionÄ do not match, the last because Ä has to be treated as a letter. The
  // import order is fixed and does not follow the body: get_variable_value comes first there and
  // last in the import.
  for (const Case& c : std::vector<Case>{
           {"x = ResolvedCondition('a')", {"from ondrel import ResolvedCondition"}},
           {"MyCondition(); Condition_x = 1; ConditionÄ", {}},
           {"get_variable_value(Condition(), PossibleCondition.EQUALS) # ConcatenationOperator",
            {"from ondrel import Condition, PossibleCondition, ConcatenationOperator, get_variable_value"}},
           {"print('Condition')", {"from ondrel import Condition"}},
           {"", {}}}) {
    EXPECT_EQ(v3.condition_imports(kBinding, c.body), c.lines) << c.body;
  }
  EXPECT_TRUE(v3.network_default_enabled(kBinding, true));
  EXPECT_FALSE(v3.network_default_enabled(kBinding, false));
  // Comparing addresses shows that it is the one shared registry and not an equal copy.
  EXPECT_EQ(&v3.statement_registry(), &pw::playwright_v3_registry());
  // A surrogate pair is rewritten as one code point, while text that is not such a literal, like a
  // variable name, passes through.
  EXPECT_EQ(v3.set_var_value("\"\\ud83c\\udfe5\""), "'\\U0001f3e5'");
  EXPECT_EQ(v3.set_var_value("amount"), "amount");
}

TEST(V3RouteFailure, RewritesTheBareCallInExportsOnly) {
  const ast::FunctionCallNode bare{.method = "_route_failure"};
  // Three things must hold together: export mode, this exact method name with its underscore, and
  // no object in front of the call. Each check below breaks one of them.
  EXPECT_EQ(v3.route_failure(kExport, bare, "e, 'continue'"), "ondrel.route_failure(e, 'continue')");
  EXPECT_EQ(v3.route_failure(kBinding, bare, "e"), std::nullopt);
  EXPECT_EQ(v3.route_failure(kReplay, bare, "e"), std::nullopt);
  EXPECT_EQ(v3.route_failure(kExport, ast::FunctionCallNode{.object = "x", .method = "_route_failure"}, "e"),
            std::nullopt);
  EXPECT_EQ(v3.route_failure(kExport, ast::FunctionCallNode{.method = "route_failure"}, "e"), std::nullopt);
}

// ---------------------------------------------------------------------------
// Dialogs

ast::StatementNode dialog(std::string action, std::string value = "") {
  // Wrapped in a statement because the search for the first dialog walks through blocks of
  // statements.
  return ast::StatementNode{.expression = ast::JsDialogNode{.dialog_action = std::move(action), .prompt_value = std::move(value)}};
}

TEST(V3Dialogs, PrimeCallAndTheFirstDialogOfTheProgram) {
  // The value is written only for accept with a non-empty text, so a dismiss with a prompt text
  // drops it. An empty action becomes dismiss.
  EXPECT_EQ(pw::PellanV3::_prime_dialog_call(ast::JsDialogNode{.dialog_action = "accept", .prompt_value = "yes"}, "page"),
            "await ondrel.prime_dialog(page, action='accept', value='yes')");
  EXPECT_EQ(pw::PellanV3::_prime_dialog_call(ast::JsDialogNode{.dialog_action = ""}, "page"),
            "await ondrel.prime_dialog(page, action='dismiss')");
  EXPECT_EQ(pw::PellanV3::_prime_dialog_call(ast::JsDialogNode{.dialog_action = "accept"}, "page"),
            "await ondrel.prime_dialog(page, action='accept')");
  EXPECT_EQ(pw::PellanV3::_prime_dialog_call(ast::JsDialogNode{.dialog_action = "dismiss", .prompt_value = "x"}, "p"),
            "await ondrel.prime_dialog(p, action='dismiss')");
  EXPECT_EQ(pw::PellanV3::_prime_dialog_call(ast::JsDialogNode{.dialog_action = "accept", .prompt_value = "it's"},
                                             "get_page('default')"),
            "await ondrel.prime_dialog(get_page('default'), action='accept', value=\"it's\")");
  // The action is compared with its case: Accept is passed on unchanged, but it does not count as
  // accept and the prompt value is left out.
  EXPECT_EQ(v3.js_dialog(kBinding, ast::JsDialogNode{.dialog_action = "Accept", .prompt_value = "v"}, "page"),
            "await ondrel.prime_dialog(page, action='Accept')");

  ast::ProgramNode program;
  // A program without any dialog gets no preamble.
  EXPECT_EQ(v3.dialog_preamble(kBinding, program, "page"), std::nullopt);
  // Depth first in statement order: a dialog in the first statement's true
  // branch comes before the second statement.
  ast::ConditionalNode branch;
  branch.true_block.statements = {dialog("accept", "in-branch")};
  branch.false_block = ast::BlockNode{.statements = {dialog("dismiss")}};
  program.main.statements = {ast::StatementNode{.expression = branch}, dialog("dismiss")};
  EXPECT_EQ(v3.dialog_preamble(kBinding, program, "page"),
            "await ondrel.prime_dialog(page, action='accept', value='in-branch')");
  // The dialogs in main are still there, so this result shows that setup is searched ahead of
  // main.
  program.setup.statements = {dialog("accept", "setup")};
  EXPECT_EQ(v3.dialog_preamble(kBinding, program, "page"),
            "await ondrel.prime_dialog(page, action='accept', value='setup')");

  // Except clauses and finally blocks are not searched; loops and try blocks are.
  ast::ProgramNode hidden;
  ast::TryExceptNode attempt;
  attempt.except_blocks.push_back(ast::ExceptBlock{.block = ast::BlockNode{.statements = {dialog("accept")}}});
  attempt.finally_block = ast::BlockNode{.statements = {dialog("accept")}};
  // The try block itself is empty; its dialogs sit only in the except clause and the finally
  // block.
  hidden.main.statements = {ast::StatementNode{.expression = attempt}};
  EXPECT_EQ(v3.dialog_preamble(kBinding, hidden, "page"), std::nullopt);
  ast::WhileNode loop;
  loop.body.statements = {dialog("accept", "loop")};
  // Main still offers nothing that the search can find, so the dialog must come from the loop,
  // which also shows that teardown is searched.
  hidden.teardown.statements = {ast::StatementNode{.expression = loop}};
  EXPECT_EQ(v3.dialog_preamble(kBinding, hidden, "page"),
            "await ondrel.prime_dialog(page, action='accept', value='loop')");
}

// ---------------------------------------------------------------------------
// Tabs

TEST(V3Tabs, EveryFormOfEveryOperation) {
  EXPECT_EQ(v3.active_page_heal(kBinding), "page = await ondrel.ensure_active_page(page)");
  EXPECT_EQ(v3.active_page_heal(kExport), "page = await ondrel.ensure_active_page(page)");
  EXPECT_EQ(v3.active_page_heal(kReplay), std::nullopt);
  // With get_page as the page expression there is no page variable to reassign, so no heal is
  // emitted.
  EXPECT_EQ(v3.active_page_heal(kMulti), std::nullopt);

  EXPECT_EQ(v3.new_tab(kExport, {}, std::nullopt), "page = await ondrel.new_tab(page.context)");
  EXPECT_EQ(v3.new_tab(kBinding, {}, std::nullopt), "page = await ondrel.new_tab(page.context)");
  // The url is a Python expression and is inserted unquoted, so url=url refers to a variable of
  // the script.
  EXPECT_EQ(v3.new_tab(kBinding, {}, std::string("url")), "page = await ondrel.new_tab(page.context, url=url)");
  EXPECT_EQ(v3.new_tab(kReplay, {}, std::nullopt), "_runtime_set_page(await ondrel.new_tab(page.context))");

  // The empty identifier must behave like none at all: the text below has the index and no title.
  const ast::SwitchTabNode by_index{.tab_index = 2, .tab_identifier = ""};
  const ast::SwitchTabNode by_title{.tab_identifier = "Inbox (3)", .profile_id = "p"};
  EXPECT_EQ(v3.switch_tab(kReplay, by_index), "_runtime_set_page(await ondrel.switch_tab(page.context, 2))");
  // The index is written even when a title is given, with 0 standing for the one that was not set.
  EXPECT_EQ(v3.switch_tab(kBinding, by_title), "page = await ondrel.switch_tab(page.context, 0, title='Inbox (3)')");
  EXPECT_EQ(v3.switch_tab(kMulti, by_title), "set_page(await switchTab(get_page('p').context, 0, title='Inbox (3)'))");

  const ast::CloseTabNode close_index{.tab_index = 1};
  const ast::CloseTabNode close_title{.tab_identifier = "Bob's"};
  // After the close, pages[-1] is the last of the remaining pages; it becomes the current page and
  // is brought to the front.
  EXPECT_EQ(v3.close_tab(kReplay, close_title),
            "await ondrel.close_tab(page.context, index=0, title=\"Bob's\")\n"
            "_runtime_set_page(page.context.pages[-1])\nawait page.context.pages[-1].bring_to_front()");
  EXPECT_EQ(v3.close_tab(kBinding, close_index),
            "await ondrel.close_tab(page.context, index=1)\npage = page.context.pages[-1]\nawait page.bring_to_front()");
  // The context is fetched once, before the page is closed, and the lines that follow the close
  // work on _ctx without asking get_page again.
  EXPECT_EQ(v3.close_tab(kMulti, close_index),
            "_ctx = get_page('default').context\nawait _ctx.pages[1].close()\nset_page(_ctx.pages[-1])\n"
            "await _ctx.pages[-1].bring_to_front()");
}

// The multi-profile close by title picks, in page order, the first page whose
// title holds the identifier in any case, else the page at the index.
TEST(V3Tabs, CloseByTitleInMultiProfileScripts) {
  // Runs the emitted text against three fake pages and returns the log of their calls, since the
  // order of the calls is what matters here.
  auto run = [](const std::string& identifier, std::int64_t index) {
    const std::string code = v3.close_tab(kMulti, ast::CloseTabNode{.tab_index = index, .tab_identifier = identifier});
    // The fake close removes the page from ctx.pages. The emitted text relies on this when it
    // takes pages[-1] as the next current page.
    const std::string script = R"PY(
import asyncio, json, sys, textwrap
code = json.load(open(sys.argv[1], encoding="utf-8"))
titles = ["Home", "BOB'S orders", "bob's profile"]
log = []
class P:
    def __init__(self, t): self.t = t
    async def title(self):
        log.append("title " + self.t)
        return self.t
    async def close(self):
        log.append("close " + self.t)
        ctx.pages.remove(self)
    async def bring_to_front(self): log.append("front " + self.t)
class Ctx: pass
ctx = Ctx(); ctx.pages = [P(t) for t in titles]
class Holder: context = ctx
ns = {"get_page": lambda profile: Holder, "set_page": lambda p: log.append("set " + p.t)}
exec("async def _t():\n" + textwrap.indent(code, "    "), ns)
asyncio.run(ns["_t"]())
print(json.dumps(log))
)PY";
    return codegen_test::ask_python(script, code);
  };
  // All three titles are read before anything is closed, although the second already matches.
  // BOB'S orders wins over bob's profile because it comes first and case is ignored; the last page
  // left is then made current.
  EXPECT_EQ(run("bob's", 0), nlohmann::ordered_json::parse(
                                 R"(["title Home", "title BOB'S orders", "title bob's profile", "close BOB'S orders",
                                     "set bob's profile", "front bob's profile"])"));
  // No title matches, so the page at index 2 is closed. Entry 3 of the log is that close, right
  // after the three title look-ups.
  EXPECT_EQ(run("nothing", 2)[3], "close bob's profile");
}

// ---------------------------------------------------------------------------
// Until-loop

ast::WhileNode until_loop(std::vector<ast::StatementNode> body) {
  ast::WhileNode loop;
  // Has to agree with the text that the harness's fake check asserts on. The loop receives its
  // rendered form separately, as the last argument of while_loop.
  loop.condition = ast::ExpressionNode{.value = "{{n}} > 2"};
  loop.body.statements = std::move(body);
  // Shows up twice in the emitted text, as the loop bound "< 3" and in the printed "/3"; settle_ms
  // becomes the wait at the end of each pass.
  loop.max_iterations = 3;
  loop.settle_ms = 200;
  return loop;
}

TEST(V3UntilLoop, SetupThenCheckThenAuthoredBody) {
  // The leading assignment to n is treated as setup and runs before the check in every pass, so
  // the condition reads a fresh n. The click is the authored body and runs only if the loop goes
  // on.
  const auto loop = until_loop({ast::StatementNode{.expression = ast::VariableNode{.name = "n"}},
                                ast::StatementNode{.expression = ast::ClickNode{}}});
  const std::string text = v3.while_loop(kBinding, loop, codegen_test::record_block, "'{{n}} > 2'");
  EXPECT_EQ(text,
            "_condition_met = False\n"
            "_until_retries = 0\n"
            "while _until_retries < 3:\n"
            "    print(f\"[until-loop] iteration {_until_retries + 1}/3\")\n"
            "    events.append('n')\n"
            "    if not await ondrel.check_until_condition(page, '{{n}} > 2'):\n"
            "        _condition_met = True\n"
            "        break\n"
            "    events.append('ClickNode')\n"
            "    await page.wait_for_timeout(200)\n"
            "    _until_retries += 1\n"
            "set_var(\"__result__\", {\"condition_met\": _condition_met, \"retries\": _until_retries + 1})");
  // The condition stops holding at the third check: the body ran twice.
  auto run = codegen_test::run_loop(text, {true, true, false});
  // Two full passes record n, ClickNode and the wait. The third records only n, because the check
  // ends the loop before the click.
  EXPECT_EQ(run.events, (std::vector<std::string>{"n", "ClickNode", "wait 200", "n", "ClickNode", "wait 200", "n"}));
  // The break skips the increment of the third pass, so _until_retries is still 2 and 2 + 1 = 3 is
  // reported.
  EXPECT_EQ(run.result, nlohmann::ordered_json::parse(R"({"__result__": {"condition_met": true, "retries": 3}})"));
  // Three answers are just enough for three passes; a fourth check would exhaust the iterator and
  // raise inside the script.
  run = codegen_test::run_loop(text, {true, true, true});
  EXPECT_EQ(run.result, nlohmann::ordered_json::parse(R"({"__result__": {"condition_met": false, "retries": 4}})"));
}

TEST(V3UntilLoop, WithoutSetupAndWithAnEmptyBody) {
  const std::string no_setup =
      v3.while_loop(kBinding, until_loop({ast::StatementNode{.expression = ast::ClickNode{}}}),
                    codegen_test::record_block, "'{{n}} > 2'");
  // With no leading assignment the check follows the print directly, and nothing stands in for the
  // setup.
  EXPECT_NE(no_setup.find("iteration {_until_retries + 1}/3\")\n    if not await"), std::string::npos);
  const std::string empty = v3.while_loop(kBinding, until_loop({}), codegen_test::record_block, "'{{n}} > 2'");
  // An empty body still needs a statement, so pass takes its place between the check and the wait.
  EXPECT_NE(empty.find("        break\n    pass\n    await page.wait_for_timeout(200)\n"), std::string::npos);
  const std::string only_setup = v3.while_loop(
      kBinding, until_loop({ast::StatementNode{.expression = ast::VariableNode{.name = "n"}}}),
      codegen_test::record_block, "'{{n}} > 2'");
  // A body made of setup alone is not repeated after the check: the assignment comes first, and
  // pass fills the authored part.
  EXPECT_NE(only_setup.find("    events.append('n')\n    if not"), std::string::npos);
  EXPECT_NE(only_setup.find("        break\n    pass\n"), std::string::npos);
  for (const auto& e : codegen_test::compile_errors({no_setup, empty, only_setup})) EXPECT_EQ(e, "");
}

TEST(V3, EmittedTextIsValidPython) {
  const ast::ClickAtCoordinateNode at{.x = 1, .y = 2};
  // The optional results are dereferenced straight away, so each call must be one that V3 answers
  // in its context. Several nodes keep their default fields, and the tab identifier with both
  // kinds of quotes cannot be written without escaping.
  std::vector<std::string> snippets = {
      *v3.coordinate_action(kBinding, std::cref(at), "click", "'d'"),
      *v3.drag_drop_at_coordinate(kBinding, {}, "'a'", "'b'"),
      *v3.active_page_heal(kBinding),
      v3.new_tab(kReplay, {}, std::string("'u'")),
      v3.switch_tab(kMulti, ast::SwitchTabNode{.tab_identifier = "t"}),
      v3.close_tab(kMulti, ast::CloseTabNode{.tab_identifier = "t\"'"}),
      v3.close_tab(kReplay, ast::CloseTabNode{.tab_identifier = "t"}),
      v3.configure_block(kExport, {.name = "x\"y"}),
      *v3.route_failure(kExport, ast::FunctionCallNode{.method = "_route_failure"}, "e"),
      *v3.textual_query("'d'", "'text'", "None"),
      *v3.set_input_files(kBinding, ast::SetInputFilesNode{.selector = std::vector<Selector>{}}, "page", "'f'"),
  };
  for (const auto& e : codegen_test::compile_errors(snippets)) EXPECT_EQ(e, "");
}

}  // namespace
