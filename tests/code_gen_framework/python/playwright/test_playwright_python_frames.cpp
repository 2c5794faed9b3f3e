// Frame and shadow-root scopes, and the vision and textual queries.

#include "tests/code_gen_framework/python/playwright/test_playwright_python_harness.hpp"

namespace pwgen_test {
namespace {

namespace ui = abstract_syntax_tree::ui_types;
using abstract_syntax_tree::action::SelectorKind;

// Pins the Python text produced for frame switches and for vision and textual queries, by building
// small nodes and comparing the returned string exactly. Frame cases go through
// _generate_frame_switch, and the tests seed or read last_frame and variable_counter on the
// generator, since those two decide which scope a later locator hangs off and which number a later
// name gets. Query cases go through _generate_statement, so the version has to be set and its
// statement registry picked first. The tests outside the tables call the emitters in sequence on
// one generator, where the order matters because state carries over.
ui::FrameInfo hop(ui::FrameType type, std::string selector, bool xpath = false) {
  ui::FrameInfo h;
  h.type = type;
  h.selectors = std::vector<ui::Selector>{ui::Selector{std::move(selector), 90, xpath}};
  return h;
}

// Assigns the hop list in every case; rows that must leave frame_info_list at its default,
// reset_only and nothing, build the node themselves.
ast::Node frame_switch(std::vector<ui::FrameInfo> hops, bool reset = false, std::string profile = "default") {
  ast::FrameSwitchNode n;
  n.frame_info_list = ui::FrameInfoList{std::move(hops)};
  n.switch_using_default_content = reset;
  n.profile_id = std::move(profile);
  return n;
}

const auto IF = ui::FrameType::IFRAME;
const auto SH = ui::FrameType::SHADOW;

// last_frame and counter are the state expected after the switch. -1 means no frame scope is open,
// and since the generator is fresh, counter equals the number of frames named: two hops leave 1
// and 2.
struct FrameCase {
  const char* name;
  ast::Node node;
  std::string code;
  int last_frame;
  int counter;
};

class Frames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(Frames, ScopeLinesAndState) {
  PlaywrightPythonGenerator g;
  // No row expects 5, so a scope that survived the switch would show up as frame_5 in the code or
  // as a leftover 5 in the state.
  g.last_frame = 5;  // a switch always starts from the top page
  EXPECT_EQ(g._generate_frame_switch(GetParam().node), GetParam().code);
  EXPECT_EQ(g.last_frame, GetParam().last_frame);
  EXPECT_EQ(g.variable_counter, GetParam().counter);
}

// Each hop is built on the one before it and only the first goes through get_page, so the profile
// appears once. An iframe becomes frame_locator, while a shadow host needs a plain locator
// followed by a step to its children. The xpath flag adds the "xpath=" prefix; a selector that
// already names an engine passes unchanged, and double quotes inside a selector are escaped.
INSTANTIATE_TEST_SUITE_P(
    Cases, Frames,
    ::testing::Values(
        FrameCase{"one_iframe", frame_switch({hop(IF, "#a")}), "frame_0 = get_page('default').frame_locator(\"#a\")", 0, 1},
        FrameCase{"two_iframes", frame_switch({hop(IF, "#a"), hop(IF, "#b")}),
                  "frame_0 = get_page('default').frame_locator(\"#a\")\nframe_1 = frame_0.frame_locator(\"#b\")", 1, 2},
        FrameCase{"iframe_then_shadow", frame_switch({hop(IF, "#a"), hop(SH, "#b")}),
                  "frame_0 = get_page('default').frame_locator(\"#a\")\n"
                  "frame_1 = frame_0.locator(\"#b\").locator(\"css=:scope > *\")",
                  1, 2},
        FrameCase{"xpath", frame_switch({hop(IF, "//iframe[1]", true)}),
                  "frame_0 = get_page('default').frame_locator(\"xpath=//iframe[1]\")", 0, 1},
        FrameCase{"quotes_and_engine_prefix", frame_switch({hop(IF, "iframe[title=\"x\"]"), hop(IF, "internal:role=button")}),
                  "frame_0 = get_page('default').frame_locator(\"iframe[title=\\\"x\\\"]\")\n"
                  "frame_1 = frame_0.frame_locator(\"internal:role=button\")",
                  1, 2},
        FrameCase{"reset_comment_then_hops", frame_switch({hop(IF, "#a")}, true),
                  "# Reset to main page context\nframe_0 = get_page('default').frame_locator(\"#a\")", 0, 1},
        FrameCase{"reset_only", [] {
                    // Only the flag is set here, so the comment line is the whole output: no
                    // number is used and the scope ends at -1.
                    ast::FrameSwitchNode n;
                    n.switch_using_default_content = true;
                    return ast::Node(n);
                  }(),
                  "# Reset to main page context", -1, 0},
        FrameCase{"nothing", ast::FrameSwitchNode{}, "", -1, 0},
        FrameCase{"profile_of_the_first_hop", frame_switch({hop(SH, "#h")}, false, "p2"),
                  "frame_0 = get_page('p2').locator(\"#h\").locator(\"css=:scope > *\")", 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Frames, LaterSwitchesTakeTheCountersValueAndLocatorsFollowTheScope) {
  PlaywrightPythonGenerator g;
  // Takes numbers 0 and 1 and leaves the counter at 2, which is why the next switch names frame_2
  // although it starts again from the page.
  g._generate_frame_switch(frame_switch({hop(IF, "#a"), hop(IF, "#b")}));
  EXPECT_EQ(g._generate_frame_switch(frame_switch({hop(IF, "#c")})), "frame_2 = get_page('default').frame_locator(\"#c\")");
  ast::FindElementNode f;
  f.selector = std::vector<ast::Selector>{ast::Selector(SelectorKind(std::string()), "#x", 100, false)};
  // Reading the scope uses up no number: the switch after this one starts at frame_3.
  EXPECT_EQ(g._generate_find_element(f), "frame_2.locator(\"#x\")");
  // An unknown hop kind is skipped: the next iframe hangs off the previous one.
  ui::FrameInfo odd = hop(IF, "#odd");
  // The skipped hop takes no number either, so "#a" gets 3 and "#b" gets 4 without a gap.
  odd.type = static_cast<ui::FrameType>(7);
  EXPECT_EQ(g._generate_frame_switch(frame_switch({hop(IF, "#a"), odd, hop(IF, "#b")})),
            "frame_3 = get_page('default').frame_locator(\"#a\")\nframe_4 = frame_3.frame_locator(\"#b\")");
  // A switch without hops closes the scope but leaves the counter at 5, so the next locator goes
  // back to the page.
  g._generate_frame_switch(ast::FrameSwitchNode{});
  EXPECT_EQ(g._generate_find_element(f), "get_page('default').locator(\"#x\")");
  // One counter for every numbered name: a scope takes the value that the
  // last fresh name was given, and moves the counter on for the next one.
  EXPECT_EQ(g._get_new_variable_counter(), 6);
  // The request above raised the counter from 5 to 6 and returned 6. A scope reads before it
  // advances, so it also gets 6 and leaves 7, and the next request returns 8.
  EXPECT_EQ(g._generate_frame_switch(frame_switch({hop(IF, "#d")})), "frame_6 = get_page('default').frame_locator(\"#d\")");
  EXPECT_EQ(g._get_new_variable_counter(), 8);
}

// A hop left at its defaults has nothing to locate with, and this throws instead of being skipped
// like an unknown kind.
TEST(Frames, AHopWithoutSelectorsIsAnError) {
  PlaywrightPythonGenerator g;
  ui::FrameInfo h;
  EXPECT_THROW(g._generate_frame_switch(frame_switch({h})), std::invalid_argument);
}

// ---------------------------------------------------------------------------

struct QueryCase {
  const char* name;
  std::string version;
  ast::Node node;
  std::string code;
};

class Queries : public ::testing::TestWithParam<QueryCase> {};

TEST_P(Queries, Code) {
  PlaywrightPythonGenerator g;
  g._pellan_version = GetParam().version;
  // Has to follow the version assignment, because the strategy is chosen from _pellan_version;
  // picked earlier, v3 rows would run through the v4 handlers.
  g._statement_registry = &g._pellan_strategy().statement_registry();
  g.last_frame = 3;  // queries ask the page, never the frame
  EXPECT_EQ(g._generate_statement(stmt(GetParam().node)), GetParam().code);
}

ast::Node vision(ast::Value desc, ast::Value rt, std::optional<std::string> expected = std::nullopt,
                 std::string profile = "default") {
  ast::VisionQueryNode q;
  q.description = std::move(desc);
  q.return_type = std::move(rt);
  q.expected_value = std::move(expected);
  q.profile_id = std::move(profile);
  return q;
}

// Leaves the profile at the node's default, which comes out as get_page('default').
ast::Node textual(ast::Value desc, ast::Value rt, std::optional<std::string> expected = std::nullopt) {
  ast::TextualQueryNode q;
  q.description = std::move(desc);
  q.return_type = std::move(rt);
  q.expected_value = std::move(expected);
  return q;
}

// In v4 the description and return type are already Python source and bring their own quotes. The
// v3 vision form takes them as data and quotes them itself: Bob's becomes "Bob's", a null value
// becomes None, and only an expression node such as q_1 stays bare. The expected value is quoted
// by the generator, and the v3 vision form drops it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Queries,
    ::testing::Values(
        QueryCase{"v4", "v4", vision("\"Submit button\"", "\"bool\""),
                  "await visionQuery(get_page('default'), \"Submit button\", \"bool\")"},
        QueryCase{"v4_expected", "v4", vision("\"Price\"", "\"str\"", "it's"),
                  "await visionQuery(get_page('default'), \"Price\", \"str\", expected_value=\"it's\")"},
        QueryCase{"v4_profile", "v4", vision("\"q\"", "\"str\"", std::nullopt, "p2"),
                  "await visionQuery(get_page('p2'), \"q\", \"str\")"},
        QueryCase{"v3_quotes_texts", "v3", vision("Submit button", "bool"),
                  "await ondrel.vision_query(get_page('default'), 'Submit button', 'bool')"},
        QueryCase{"v3_single_quote", "v3", vision("Bob's", "str", "ignored"),
                  "await ondrel.vision_query(get_page('default'), \"Bob's\", 'str')"},
        QueryCase{"v3_none", "v3", vision(ast::Value(), ast::Value()), "await ondrel.vision_query(get_page('default'), None, None)"},
        QueryCase{"v3_expression", "v3", vision(ast::ExpressionNode{"q_1"}, "str"),
                  "await ondrel.vision_query(get_page('default'), q_1, 'str')"},
        QueryCase{"textual_v3_keeps_its_form", "v3", textual("\"Total\"", "\"int\"", "5"),
                  "await textualQuery(get_page('default'), \"Total\", \"int\", expected_value='5')"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each call leaves out one of the two fields. The v3 vision form would write None for it, but
// textual queries keep the requirement under v3 as well.
TEST(Queries, MissingFieldsAreAnErrorInV4AndForTextualQueries) {
  PlaywrightPythonGenerator g;
  EXPECT_THROW(g._generate_vision_query(vision(ast::Value(), "\"str\"")), std::invalid_argument);
  EXPECT_THROW(g._generate_textual_query(textual("\"x\"", ast::Value())), std::invalid_argument);
  g._pellan_version = "v3";
  EXPECT_THROW(g._generate_textual_query(textual(ast::Value(), "\"int\"")), std::invalid_argument);
}

// Quoting follows Python's repr: single quotes, unless the text holds a single quote and no double
// one. A null value gives '' here, not the None of the v3 vision form.
TEST(Queries, LiteralQuotingTakesNoneAsTheEmptyText) {
  EXPECT_EQ(PlaywrightPythonGenerator::_py_str(ast::Value()), "''");
  EXPECT_EQ(PlaywrightPythonGenerator::_py_str("it's"), "\"it's\"");
  EXPECT_EQ(PlaywrightPythonGenerator::_py_str("a\tb"), "'a\\tb'");
}

}  // namespace
}  // namespace pwgen_test
