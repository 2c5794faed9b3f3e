// The binding generator's literals, step blocks, render context, replay
// bodies and clipboard walk.

#include "tests/code_gen_framework/python/playwright/test_binding_core_harness.hpp"

#include "code_gen_framework/python/playwright/version.hpp"

#include <cmath>
#include <limits>

namespace binding_core_test {
namespace {

using pw::_RawExpr;
using pw::ClipboardUsage;
using pw::ConfigureValue;
using Lines = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Literals.

struct LiteralCase {
  const char* name;
  bool python_literal;  // _to_python_literal, else _py_str
  // Holds either an ast::Value or a _RawExpr. A raw expression is copied to the output without
  // quotes, while the same characters in a text value would become a string literal.
  ConfigureValue value;
  std::string expected;
};

class Literals : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(Literals, WriteTheValueAsPythonReadsIt) {
  const LiteralCase& c = GetParam();
  // A row for _py_str must hold an ast::Value: std::get throws std::bad_variant_access for any
  // other alternative, so raw expressions belong to rows with python_literal set.
  const std::string got = c.python_literal ? PlaywrightBindingGenerator::_to_python_literal(c.value)
                                           : PlaywrightBindingGenerator::_py_str(std::get<ast::Value>(c.value));
  EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Literals,
    ::testing::Values(
        LiteralCase{"py_str_none", false, ast::Value(), "''"},
        LiteralCase{"py_str_single_quote", false, ast::Value("it's"), "\"it's\""},
        LiteralCase{"py_str_line_feed", false, ast::Value("a\nb"), "'a\\nb'"},
        LiteralCase{"py_str_printable_accent", false, ast::Value("\xc3\xa9"), "'\xc3\xa9'"},
        LiteralCase{"py_str_nbsp_escaped", false, ast::Value("\xc2\xa0"), "'\\xa0'"},
        LiteralCase{"py_str_both_quotes", false, ast::Value("it's \"x\""), "'it\\'s \"x\"'"},
        LiteralCase{"py_str_backslash", false, ast::Value("a\\b"), "'a\\\\b'"},
        LiteralCase{"py_str_other_scripts_and_emoji", false, ast::Value("\xe6\x97\xa5 \xf0\x9f\x98\x80"),
                    "'\xe6\x97\xa5 \xf0\x9f\x98\x80'"},
        LiteralCase{"py_str_true", false, ast::Value(true), "True"},
        LiteralCase{"py_str_false", false, ast::Value(false), "False"},
        LiteralCase{"py_str_negative_integer", false, ast::Value(-12), "-12"},
        LiteralCase{"py_str_list", false, ast::Value(ast::ValueList{1, "a", ast::Value()}), "[1, 'a', None]"},
        LiteralCase{"py_str_float", false, ast::Value(1e16), "1e+16"},
        LiteralCase{"py_str_negative_zero", false, ast::Value(-0.0), "-0.0"},
        LiteralCase{"py_str_mapping", false,
                    ast::Value(ast::ValueMap{{"it's", ast::ValueList{2.5, true}}, {"b", ast::ValueMap{}}}),
                    "{\"it's\": [2.5, True], 'b': {}}"},
        LiteralCase{"literal_accent_escaped", true, ast::Value("\xc3\xa9"), "\"\\u00e9\""},
        LiteralCase{"literal_emoji_surrogate_pair", true, ast::Value("\xf0\x9f\x98\x80"), "\"\\ud83d\\ude00\""},
        LiteralCase{"literal_float_one", true, ast::Value(1.0), "1.0"},
        LiteralCase{"literal_float_1e16", true, ast::Value(1e16), "1e+16"},
        LiteralCase{"literal_nested", true,
                    ast::Value(ast::ValueMap{{"a", ast::ValueList{1, ast::Value(), false}}}),
                    "{\"a\": [1, None, False]}"},
        LiteralCase{"literal_raw_expression", true, _RawExpr{"os.getenv(\"NETWORK\", \"false\").lower() == \"true\""},
                    "os.getenv(\"NETWORK\", \"false\").lower() == \"true\""},
        LiteralCase{"literal_both_quotes_and_backslash", true, ast::Value("it's \"x\" \\"),
                    "\"it's \\\"x\\\" \\\\\""},
        LiteralCase{"literal_true", true, ast::Value(true), "True"},
        LiteralCase{"literal_false", true, ast::Value(false), "False"},
        LiteralCase{"literal_none", true, ast::Value(), "None"},
        LiteralCase{"literal_negative_integer", true, ast::Value(-7), "-7"},
        LiteralCase{"literal_empty_list", true, ast::Value(ast::ValueList{}), "[]"},
        LiteralCase{"literal_empty_map", true, ast::Value(ast::ValueMap{}), "{}"},
        LiteralCase{"literal_control_characters", true, ast::Value("\b\f\n\r\t\x01\x7f"),
                    "\"\\b\\f\\n\\r\\t\\u0001\\u007f\""}),
    [](const auto& info) { return std::string(info.param.name); });

// Python's repr and json.dumps are the definitions: every hostile text, and
// floats at the edges of their forms, are asked of CPython.
TEST(Literals, AgreeWithCPythonOnHostileTextsAndFloats) {
  // The values sit on both sides of the points where repr changes form: 0.0001 stays plain but
  // 1e-5 becomes 1e-05, and 1e15 is written out in full but 1e16 becomes 1e+16. The smallest
  // denormal, negative zero, both infinities and NaN complete the list.
  const std::vector<double> floats{0.1,   -0.0, 1e-5, 0.0001, 123456789012345678.0, 1e22, 5e-324, 2.5,
                                   -1e16, 1e15, std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(), std::nan("")};
  // Beyond the corpus: one character of each class that repr escapes or
  // keeps (soft hyphen, next line, private use, unassigned, ideographic
  // space, zero-width space, byte order mark, a tag character, the last code
  // point, a printable astral letter).
  std::vector<std::string> texts = hostile_texts();
  for (const char* t : {"\xc2\xad", "\xc2\x85", "\xee\x80\x80", "\xcd\xb8", "\xe3\x80\x80", "\xe2\x80\x8b",
                        "\xef\xbb\xbf", "\xf3\xa0\x80\x81", "\xf4\x8f\xbf\xbf", "\xf0\x90\x80\x80", "\xc3\xbf"}) {
    texts.emplace_back(t);
  }
  base::pytext::Json input = base::pytext::Json::object();
  input["texts"] = base::pytext::Json::array();
  for (const std::string& t : texts) input["texts"].push_back(t);
  input["floats"] = base::pytext::Json::array();
  // Floats travel as text because JSON has no standard form for infinities and NaN. The script
  // turns them back with float(), which accepts inf and nan.
  for (double d : floats) input["floats"].push_back(base::pytext::float_repr(d));
  // Python computes all the expected strings in one process. The lists keep their order, so the
  // loops below can pair results with inputs by index.
  const std::string out = codegen_test::run_python(
      "import sys, json\n"
      "inp = json.load(open(sys.argv[1]))\n"
      "print(json.dumps({'repr': [repr(t) for t in inp['texts']],\n"
      "                  'json': [json.dumps(t) for t in inp['texts']],\n"
      "                  'floats': [repr(float(f)) for f in inp['floats']]}))\n",
      base::pytext::dumps(input));
  const base::pytext::Json expected = base::pytext::loads(out);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const ast::Value text(texts[i]);
    // The index is added to the failure message because many of these texts are invisible or hard
    // to tell apart when printed.
    EXPECT_EQ(PlaywrightBindingGenerator::_py_str(text), expected["repr"][i].get<std::string>()) << i;
    EXPECT_EQ(PlaywrightBindingGenerator::_to_python_literal(text), expected["json"][i].get<std::string>()) << i;
  }
  for (std::size_t i = 0; i < floats.size(); ++i) {
    // Floats are held to repr although texts from the same writer are held to json.dumps. The two
    // differ for special values: json.dumps would write Infinity where repr writes inf.
    EXPECT_EQ(PlaywrightBindingGenerator::_to_python_literal(ast::Value(floats[i])),
              expected["floats"][i].get<std::string>())
        << i;
  }
}

// ---------------------------------------------------------------------------
// Step blocks.

struct WalkCase {
  const char* name;
  const char* version;
  std::vector<ast::StatementNode> statements;
  // One entry for each output line. The blank line before a step is an empty entry at block level,
  // but four blanks inside a nested block, because the container indents that line too.
  Lines expected;
};

// The scripted generator renders this statement as J. It brings the settle wait with it, so a
// block that contains it has kSettle before the J.
ast::StatementNode js(std::optional<std::string> description = std::nullopt) {
  return with(ast::JavaScriptNode{ast::ExpressionNode{"\"1\""}}, std::move(description));
}
// Renders as T and marks the run as having touched tabs, which is what switches on the heal line
// for later statements in v3.
ast::StatementNode tab(std::optional<std::string> description = std::nullopt) {
  return with(ast::NewTabNode{}, std::move(description));
}

// In v3 file output this line precedes each statement after the first tab operation, a second tab
// included. A container gets none in front of its own first line; the statements inside it get
// theirs instead.
const char* const kHeal = "page = await ondrel.ensure_active_page(page)";
// Unlike the heal line, this wait depends on the statement being a script, not on the version or
// on earlier tabs.
const char* const kSettle = "await page.wait_for_load_state('domcontentloaded', timeout=5000)";

std::vector<WalkCase> walk_cases() {
  std::vector<WalkCase> cases;
  // The number in scripted picks an entry of g.codes, so 0 is A. A description with a blank opens
  // a step, and the undescribed B joins it. "Submit the form" opens the next step after an empty
  // line. The single word "done" closes that step, so D returns to block level without an empty
  // line before it.
  cases.push_back({"four_statement_example", "v4",
                   {scripted(0, {"Open the home page"}), scripted(1), scripted(2, {"Submit the form", "warn"}),
                    scripted(3, {"done"})},
                   {"async with ondrel.step('Open the home page'):", "    A", "    B", "",
                    "async with ondrel.step('Submit the form', on_failure='warn-continue'):", "    C", "D"}});
  // An empty block yields no lines at all, not even pass.
  cases.push_back({"empty_block", "v4", {}, {}});
  cases.push_back({"first_step_has_no_leading_blank", "v4", {scripted(0, {"Open it now"})},
                   {"async with ondrel.step('Open it now'):", "    A"}});
  // With no step open there is nothing to join, so A stays at block level. The empty line appears
  // because output already precedes the step, unlike in the row above.
  cases.push_back({"undescribed_at_start_stays_at_block_level", "v4", {scripted(0), scripted(1, {"Then this"})},
                   {"A", "", "async with ondrel.step('Then this'):", "    B"}});
  // The container has a description with blanks and still opens no step. It also closes the
  // current one for good: C, undescribed, does not return to it.
  cases.push_back({"container_ends_the_step_and_opens_none", "v4",
                   {scripted(0, {"Open it now"}), with(conditional({scripted(1)}), "Check the box"), scripted(2)},
                   {"async with ondrel.step('Open it now'):", "    A", "if True:", "    B", "C"}});
  // The nested block does not inherit the open step, so B stands directly under the condition. The
  // inner step ends with its block, and D is back at the outer level.
  cases.push_back({"nested_block_starts_without_a_step", "v4",
                   {scripted(0, {"Open it now"}), with(conditional({scripted(1), scripted(2, {"Inner step"})})),
                    scripted(3)},
                   {"async with ondrel.step('Open it now'):", "    A", "if True:", "    B",
                    "    ", "    async with ondrel.step('Inner step'):", "        C", "D"}});
  // After "done" has closed the step, the undescribed C cannot reopen it, and an empty description
  // has the same effect as one word.
  cases.push_back({"one_word_and_empty_descriptions_close_the_step", "v4",
                   {scripted(0, {"Open it now"}), scripted(1, {"done"}), scripted(2), scripted(3, {""})},
                   {"async with ondrel.step('Open it now'):", "    A", "B", "C", "D"}});
  // A blank is not the only sign of a sentence: a double quote inside a single word is enough to
  // open a step.
  cases.push_back({"double_quote_without_blank_opens_a_step", "v4", {scripted(0, {"say\"hi\""})},
                   {"async with ondrel.step('say\"hi\"'):", "    A"}});
  cases.push_back({"single_quote_is_written_between_double_quotes", "v4", {scripted(0, {"it's here"})},
                   {"async with ondrel.step(\"it's here\"):", "    A"}});
  cases.push_back({"both_quotes_escape_the_single_one", "v4", {scripted(0, {"it's \"here\""})},
                   {"async with ondrel.step('it\\'s \"here\"'):", "    A"}});
  cases.push_back({"instruction_id_in_v4", "v4", {scripted(0, {"Open it now", std::nullopt, "i-7"})},
                   {"async with ondrel.step('Open it now', instruction_id='i-7'):", "    A"}});
  cases.push_back({"empty_instruction_id_adds_none", "v4", {scripted(0, {"Open it now", std::nullopt, ""})},
                   {"async with ondrel.step('Open it now'):", "    A"}});
  // Both optional arguments appear in a fixed order, the policy before the id. Each text picks its
  // own quotes, so i'd is written between double quotes.
  cases.push_back({"policy_and_instruction_id", "v4", {scripted(0, {"Open it now", "continue", "i'd"})},
                   {"async with ondrel.step('Open it now', on_failure='fail-continue', instruction_id=\"i'd\"):",
                    "    A"}});
  // The same statement as in the v4 row for instruction ids, but here the id is dropped.
  cases.push_back({"v3_steps_never_carry_instruction_ids", "v3", {scripted(0, {"Open it now", std::nullopt, "i-7"})},
                   {"async with ondrel.step('Open it now'):", "    A"}});
  // The code is split at line feeds and each piece gets four blanks in front. The empty middle
  // line becomes four blanks, and the last line keeps its own four and ends up with eight.
  cases.push_back({"multi_line_code_is_prefixed_line_by_line", "v4", {scripted(4, {"Open it now"})},
                   {"async with ondrel.step('Open it now'):", "    x = 1", "    ", "        y = 2"}});
  // Code 5 is the empty string, which still yields one indented blank line. When a step closes
  // with nothing but such lines, pass is added, since Python rejects an empty body. The first step
  // holds two of these statements and gets one pass.
  cases.push_back({"step_of_statements_that_render_nothing_gets_pass", "v4",
                   {scripted(5, {"Wait a moment"}), scripted(5), scripted(0, {"Open it now"}), scripted(5, {"Wait again"})},
                   {"async with ondrel.step('Wait a moment'):", "    ", "    ", "    pass", "",
                    "async with ondrel.step('Open it now'):", "    A", "", "async with ondrel.step('Wait again'):", "    ",
                    "    pass"}});
  // The pass must be written before the container's first line; otherwise the with statement above
  // would have no body.
  cases.push_back({"a_step_closed_by_a_container_gets_pass", "v4",
                   {scripted(5, {"Wait a moment"}), with(conditional({scripted(0)}))},
                   {"async with ondrel.step('Wait a moment'):", "    ", "    pass", "if True:", "    A"}});
  // The first T has no heal line, as no tab was touched before it. After that A, B and C get one
  // each at their own depth, inside the step or the condition. The second T gets one as well, and
  // so does D.
  cases.push_back({"v3_heal_after_the_first_tab_operation", "v3",
                   {tab({"Open a tab"}), scripted(0, {"Click it now"}), scripted(1),
                    with(conditional({scripted(2)})), tab(), scripted(3, {"done"})},
                   {"async with ondrel.step('Open a tab'):", "    T", "",
                    "async with ondrel.step('Click it now'):", std::string("    ") + kHeal, "    A",
                    std::string("    ") + kHeal, "    B", "if True:", std::string("    ") + kHeal, "    C", kHeal, "T",
                    kHeal, "D"}});
  // The mark set inside the nested block outlives it, so A in the outer block is healed too.
  cases.push_back({"v3_tab_in_a_nested_block_heals_the_outer_statements", "v3",
                   {with(conditional({tab()})), scripted(0)}, {"if True:", "    T", kHeal, "A"}});
  cases.push_back({"v4_has_no_heal_line", "v4", {tab(), scripted(0)}, {"T", "A"}});
  // The order matters: page may be rebound by the heal line, so the wait after it applies to the
  // page on which the script then runs.
  cases.push_back({"settle_wait_inside_the_step_after_the_heal", "v3",
                   {tab(), js("Run the script")},
                   {"T", "", "async with ondrel.step('Run the script'):", std::string("    ") + kHeal,
                    std::string("    ") + kSettle, "    J"}});
  {
    ast::FindElementNode find;
    find.selector = std::vector<ast::Selector>{ast::Selector(std::string("css"), "#slider", 100, false)};
    find.description = "the slider";
    // The find stores its element in el and the drag uses el. In v3 the pair becomes one
    // element_drag call, and the description of the find names the step.
    ast::StatementNode head = with(ast::VariableNode{"el", find}, "Drag the slider");
    ast::StatementNode drag = with(ast::ElementDragNode{"el", 5, -5}, "Other words here");
    // This condition and the drag's own description must both disappear: the expected step line
    // has no on_failure argument and no second step is opened. B afterwards still joins the step.
    drag.failure_condition = "warn";
    cases.push_back({"v3_find_and_drag_collapse_into_one_step", "v3",
                     {scripted(0, {"Open it now"}), head, drag, scripted(1)},
                     {"async with ondrel.step('Open it now'):", "    A", "",
                      "async with ondrel.step('Drag the slider'):",
                      "    await ondrel.element_drag(page, [], 5, -5, description='the slider')", "    B"}});
    ast::StatementNode undescribed_head = head;
    // On an ordinary statement "done" would close the open step. On a collapsed pair it does not:
    // the call stays inside 'Open it now', and the drag's longer description opens no step either.
    undescribed_head.description = "done";
    cases.push_back({"v3_collapse_with_a_one_word_head_keeps_the_open_step", "v3",
                     {scripted(0, {"Open it now"}), undescribed_head, drag},
                     {"async with ondrel.step('Open it now'):", "    A",
                      "    await ondrel.element_drag(page, [], 5, -5, description='the slider')"}});
  }
  return cases;
}

class Walk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(Walk, GroupsStatementsIntoStepBlocks) {
  const WalkCase& c = GetParam();
  Scripted g;
  // Entries 4 and 5 are the special ones: code of several lines with its own indentation, and code
  // that is empty. Rows refer to them by index, so inserting an entry earlier would shift the
  // expectations.
  g.codes = {"A", "B", "C", "D", "x = 1\n\n    y = 2", ""};
  // The version has to be set before the block is generated. A new generator for each row keeps
  // the tab mark of one case from adding heal lines to the next.
  g.start_run(c.version);
  EXPECT_EQ(g._generate_block(block(c.statements)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, Walk, ::testing::ValuesIn(walk_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct PolicyCase {
  const char* failure_condition;
  const char* suffix;
};

class FailurePolicy : public ::testing::TestWithParam<PolicyCase> {};

// Case and surrounding blanks count: "warn" gives warn-continue, but " warn" and "warn " give no
// argument. An unknown or empty condition is left out without an error.
TEST_P(FailurePolicy, IsMatchedExactly) {
  Scripted g;
  g.codes = {"A"};
  g.start_run("v4");
  const Lines lines = g._generate_block(block({scripted(0, {"Open it now", GetParam().failure_condition})}));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], std::string("async with ondrel.step('Open it now'") + GetParam().suffix + "):");
}

// No name function is given, so the cases are numbered; conditions with blanks in them could not
// serve as test names.
INSTANTIATE_TEST_SUITE_P(Table, FailurePolicy,
                         ::testing::Values(PolicyCase{"fail-continue", ", on_failure='fail-continue'"},
                                           PolicyCase{"continue", ", on_failure='fail-continue'"},
                                           PolicyCase{"Fail but continue executing", ", on_failure='fail-continue'"},
                                           PolicyCase{"warn-continue", ", on_failure='warn-continue'"},
                                           PolicyCase{"warn", ", on_failure='warn-continue'"},
                                           PolicyCase{"Warn but continue executing", ", on_failure='warn-continue'"},
                                           PolicyCase{"Continue", ""}, PolicyCase{" warn", ""},
                                           PolicyCase{"warn ", ""}, PolicyCase{"stop", ""}, PolicyCase{"", ""}));

TEST(Walk, HandsEachHandlerItsStatementTimeoutOnlyWhileItRenders) {
  Scripted g;
  g.codes = {"A", "B", "C"};
  g.start_run("v4");
  g._generate_block(block({scripted(0, {std::nullopt, std::nullopt, std::nullopt, 5000}), scripted(1),
                           scripted(2, {"Open it now", std::nullopt, std::nullopt, 250})}));
  // The middle statement has no timeout and must see none, not the 5000 of the statement before
  // it.
  EXPECT_EQ(g.seen_timeouts, (std::vector<std::optional<std::int64_t>>{5000, std::nullopt, 250}));
  // The value must also be gone after the last statement, or a handler called outside the walk
  // would pick up 250.
  EXPECT_EQ(g._current_stmt_timeout_ms, std::nullopt);
}

// The mark is set in v4 as well, although no heal line is written there. A tab inside a condition
// is enough to set it, and a later block without tabs does not clear it.
TEST(Walk, MarksTheRunOnceATabStatementWasRendered) {
  Scripted g;
  g.codes = {"A"};
  g.start_run("v4");
  g._generate_block(block({scripted(0)}));
  EXPECT_FALSE(g._seen_tab_op);
  g._generate_block(block({with(conditional({tab()}))}));
  EXPECT_TRUE(g._seen_tab_op);
  g._generate_block(block({scripted(0)}));
  EXPECT_TRUE(g._seen_tab_op);
}

TEST(Walk, SettleWaitPrecedesAStoredScriptResult) {
  Scripted g;
  g.start_run("v4");
  // The script is nested in a variable statement here, so the wait has to be chosen by looking at
  // the stored value and not just at the statement's own type.
  const Lines lines = g._generate_block(
      block({with(ast::TestLevelVariableNode{"v", ast::JavaScriptNode{ast::ExpressionNode{"\"1\""}}})}));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], kSettle);
}

TEST(Walk, HandlerErrorsPassThrough) {
  // No codes are set, so index 3 is out of range and the handler throws. The error must leave the
  // walk unchanged even though the statement would open a step.
  Scripted g;
  g.start_run("v4");
  EXPECT_THROW(g._generate_block(block({scripted(3, {"Open it now"})})), std::out_of_range);
}

// ---------------------------------------------------------------------------
// Operations by name.

TEST(CallHandler, ReachesTheNewOperationsAndTheReplacedOnes) {
  Scripted g;
  g.codes = {"A"};
  g.start_run("v4");
  const ast::Node analyzer = ast::TextualAnalyzerQueryNode{};
  const std::optional<std::string> by_name = g.call_handler("_generate_textual_analyzer", analyzer);
  ASSERT_TRUE(by_name.has_value());
  // Calling by name has to give the same text as calling the method directly.
  EXPECT_EQ(*by_name, g._generate_textual_analyzer(analyzer));
  const ast::Node scroll = ast::ScrollNode{ast::ScrollDirection::DOWN, 10, ast::ScrollType::PIXELS};
  EXPECT_EQ(g.call_handler("_generate_window_scroll", scroll), g._generate_window_scroll(scroll));
  // A base operation that this class replaces, reached through the base's table.
  EXPECT_EQ(g.call_handler("_generate_wait", ast::WaitNode{0}), std::optional<std::string>("A"));
  // An unknown name gives no value, which callers can tell apart from an empty string, itself a
  // possible rendering.
  EXPECT_EQ(g.call_handler("_generate_no_such_kind", analyzer), std::nullopt);
  // The registry's row for the analyzer names an operation the base lacks.
  EXPECT_NO_THROW(g._generate_block(block({with(ast::TextualAnalyzerQueryNode{})})));
}

// ---------------------------------------------------------------------------
// State, render context and replay bodies.

TEST(State, ConstructionSetsTheFieldsOfANewGenerator) {
  // Checks the state left by the constructor alone, before any run has started.
  const PlaywrightBindingGenerator g;
  EXPECT_EQ(g.variable_counter, 0);
  EXPECT_EQ(g.last_frame, code_gen_framework::python::PAGE_CONTEXT);
  EXPECT_TRUE(g._use_vision_api);
  EXPECT_FALSE(g._export);
  EXPECT_FALSE(g._replay_mode);
  EXPECT_EQ(g._pellan_version, std::optional<std::string>("v4"));
  ASSERT_NE(g._pellan, nullptr);
  EXPECT_EQ(g._pellan->version(), "v4");
  EXPECT_FALSE(g._seen_tab_op);
  EXPECT_EQ(g._current_stmt_timeout_ms, std::nullopt);
  // No registry is chosen yet. After generate_replay the pointer refers to the v3 or the default
  // registry, depending on the program's version.
  EXPECT_EQ(g._statement_registry, nullptr);
}

struct ContextCase {
  const char* name;
  bool export_mode;
  bool after_replay;
  const char* mode;
};

class Context : public ::testing::TestWithParam<ContextCase> {};

TEST_P(Context, NamesTheModeAndAlwaysThePageVariable) {
  PlaywrightBindingGenerator g(GetParam().export_mode);
  // An empty program is enough: the call leaves the generator in replay mode, which then takes
  // precedence over the export flag in the context.
  if (GetParam().after_replay) g.generate_replay(ast::ProgramNode{});
  const pw::RenderContext ctx = g._ctx();
  EXPECT_EQ(ctx.mode, GetParam().mode);
  EXPECT_EQ(ctx.page_expr, "page");
  EXPECT_TRUE(ctx.use_vision_api);
  EXPECT_EQ(ctx.profile_id, "default");
}

INSTANTIATE_TEST_SUITE_P(Table, Context,
                         ::testing::Values(ContextCase{"fresh", false, false, "binding"},
                                           ContextCase{"export", true, false, "export"},
                                           ContextCase{"fresh_after_replay", false, true, "replay"},
                                           ContextCase{"export_after_replay", true, true, "replay"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The profile argument is accepted but has no influence on the result.
TEST(State, PageExpressionIsPageForEveryProfile) {
  const PlaywrightBindingGenerator g;
  EXPECT_EQ(g._page_expr(), "page");
  EXPECT_EQ(g._page_expr("checkout-profile"), "page");
}

TEST(State, ScrollGeneratorReadsTheExportFlagAtEachCallAndNamesThePage) {
  ast::FindElementNode find;
  find.selector = std::vector<ast::Selector>{ast::Selector(std::string("css"), "#list", 100, false)};
  ast::ScrollNode element_scroll{ast::ScrollDirection::DOWN, 100, ast::ScrollType::PIXELS};
  element_scroll.find_element = find;
  const ast::ScrollNode window_scroll{ast::ScrollDirection::DOWN, 100, ast::ScrollType::PIXELS};

  PlaywrightBindingGenerator g;
  const std::string window_text = g._binding_scroll_generator().generate(window_scroll);
  EXPECT_NE(window_text.find("page."), std::string::npos) << window_text;
  EXPECT_EQ(window_text.find("get_page"), std::string::npos) << window_text;

  const std::string before = g._binding_scroll_generator().generate(element_scroll);
  // The flag is changed on the same generator between two calls. If the scroll generator kept the
  // value from its first use, the second text would still contain the capture call.
  g._export = true;
  const std::string after = g._binding_scroll_generator().generate(element_scroll);
  EXPECT_NE(before.find("capture_visual_context"), std::string::npos) << before;
  EXPECT_EQ(after.find("capture_visual_context"), std::string::npos) << after;
}

// The blocks are given in the order in which a replay body writes them: setup, main, teardown.
ast::ProgramNode program(std::vector<ast::StatementNode> setup, std::vector<ast::StatementNode> main,
                         std::vector<ast::StatementNode> teardown, std::string version = "v4") {
  ast::ProgramNode p;
  p.setup = block(std::move(setup));
  p.main = block(std::move(main));
  p.teardown = block(std::move(teardown));
  p.pellan_version = std::move(version);
  return p;
}

struct ReplayCase {
  const char* name;
  ast::ProgramNode program;
  std::string expected;
};

class Replay : public ::testing::TestWithParam<ReplayCase> {};

TEST_P(Replay, WritesOneRunTestFunction) {
  Scripted g;
  // The indexes differ from those of the walk table: here 2 is S for setup, 3 is Z for teardown
  // and 4 is the empty code.
  g.codes = {"A", "B", "S", "Z", ""};
  EXPECT_EQ(g.generate_replay(GetParam().program), GetParam().expected);
}

// The pass rule of steps applies to the function body as well: two empty statements leave two
// blank lines and then pass. No empty line separates the three blocks. Inside a step the code has
// eight blanks, four for the function and four for the step, and the line between two steps keeps
// the function's four.
INSTANTIATE_TEST_SUITE_P(
    Table, Replay,
    ::testing::Values(
        ReplayCase{"three_empty_blocks", program({}, {}, {}), "async def run_test():\n    pass"},
        ReplayCase{"statements_that_render_nothing_still_get_pass", program({scripted(4)}, {scripted(4)}, {}),
                   "async def run_test():\n    \n    \n    pass"},
        ReplayCase{"main_lines_only", program({}, {scripted(0), scripted(1)}, {}),
                   "async def run_test():\n    A\n    B"},
        ReplayCase{"setup_main_teardown_without_separators", program({scripted(2)}, {scripted(0)}, {scripted(3)}),
                   "async def run_test():\n    S\n    A\n    Z"},
        ReplayCase{"a_step_is_indented_twice", program({}, {scripted(0, {"Open it now"}), scripted(1, {"Then this"})}, {}),
                   "async def run_test():\n    async with ondrel.step('Open it now'):\n        A\n    \n"
                   "    async with ondrel.step('Then this'):\n        B"},
        // In replay mode the older generation has neither the heal line nor
        // the find-and-drag collapse.
        ReplayCase{"v3_replay_has_no_heal_line", program({}, {tab(), scripted(0)}, {}, "v3"),
                   "async def run_test():\n    T\n    A"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Replay, ClickStepRendersTheLocatedClickInsideTheStep) {
  ast::FindElementNode find;
  // Both selectors reach the call in this order. The css one is written as it is, while the xpath
  // one gets the prefix xpath= in front.
  find.selector = std::vector<ast::Selector>{ast::Selector(std::string("css"), "#login", 100, false),
                                             ast::Selector(std::string("xpath"), "//button[@id='login']", 90, true)};
  find.description = "the login button";
  PlaywrightBindingGenerator g;
  const std::string body = g.generate_replay(
      program({}, {with(ast::ChainedCallNode{find, {ast::ClickNode{}}}, "Click the login button")}, {}));
  EXPECT_EQ(body,
            "async def run_test():\n"
            "    async with ondrel.step('Click the login button'):\n"
            "        _loc_1 = await ondrel.resolve_ranked_locator(page, [page.locator(\"#login\"), "
            "page.locator(\"xpath=//button[@id='login']\")])\n"
            "        await capture_visual_context(_loc_1)\n"
            "        await _loc_1.click()");
}

TEST(Replay, EachBodyReadsItsOwnVersionAndVisionFlag) {
  PlaywrightBindingGenerator g;
  // The first body turns the vision flag off; the second leaves the argument out and must get true
  // again, so the setting does not carry over from one call to the next.
  g.generate_replay(program({}, {}, {}, "v3"), /*use_vision_api=*/false);
  EXPECT_EQ(g._pellan->version(), "v3");
  EXPECT_EQ(g._statement_registry, &pw::playwright_v3_registry());
  EXPECT_FALSE(g._ctx().use_vision_api);
  EXPECT_TRUE(g._replay_mode);

  // The version is matched with its case, so "V3" is not v3 and selects v4. The generator was on
  // v3 just before, which shows that an unknown version resets it and does not keep the old one.
  g.generate_replay(program({}, {}, {}, "V3"));
  EXPECT_EQ(g._pellan->version(), "v4");
  EXPECT_EQ(g._statement_registry, &pw::playwright_registry());
  EXPECT_TRUE(g._ctx().use_vision_api);

  g.generate_replay(program({}, {}, {}, "v3"));
  EXPECT_EQ(g._pellan->version(), "v3");
}

TEST(Replay, NumbersRestartInEveryBody) {
  ast::FindElementNode find;
  find.selector = std::vector<ast::Selector>{ast::Selector(std::string("css"), "#a", 100, false)};
  const ast::ProgramNode p = program({}, {with(ast::ChainedCallNode{find, {ast::ClickNode{}}})}, {});
  PlaywrightBindingGenerator g;
  const std::string first = g.generate_replay(p);
  // Equal texts mean that the second body starts its numbering afresh; with a counter that ran on,
  // its locator could not be _loc_1 again.
  EXPECT_EQ(g.generate_replay(p), first);
  EXPECT_NE(first.find("_loc_1 "), std::string::npos) << first;
}

// Replay bodies carry the same step lines as test files; CPython must read
// every body the walker produces, hostile descriptions and ids included.
TEST(Replay, BodiesWithHostileStepTextsParseAndReadBack) {
  std::vector<ast::StatementNode> statements;
  Scripted g;
  // With pass as the body of each step, the code runs without a browser, and ondrel is the one
  // name it needs.
  g.codes = {"pass"};
  for (const std::string& text : hostile_texts()) {
    // A blank makes every text a step description.
    statements.push_back(scripted(0, {text + " step", "warn", text}));
  }
  const std::string body = g.generate_replay(program({}, statements, {}));
  const std::string out = codegen_test::run_python(
      "import sys, json, asyncio\n"
      "src = json.load(open(sys.argv[1]))['src']\n"
      "got = []\n"
      "class _Step:\n"
      "    def __init__(self, *a, **k):\n"
      "        got.append([a[0], k.get('instruction_id'), k.get('on_failure')])\n"
      "    async def __aenter__(self):\n"
      "        return self\n"
      "    async def __aexit__(self, *a):\n"
      "        return False\n"
      "class ondrel:\n"
      "    step = _Step\n"
      "ns = {'ondrel': ondrel}\n"
      "exec(compile(src, 'replay', 'exec'), ns)\n"
      "asyncio.run(ns['run_test']())\n"
      "print(json.dumps(got))\n",
      base::pytext::dumps(base::pytext::Json{{"src", body}}));
  const base::pytext::Json got = base::pytext::loads(out);
  // The counts must agree before results are paired by index. A text that failed to open its own
  // step would shift the entries after it.
  ASSERT_EQ(got.size(), hostile_texts().size()) << body;
  for (std::size_t i = 0; i < hostile_texts().size(); ++i) {
    EXPECT_EQ(got[i][0].get<std::string>(), hostile_texts()[i] + " step") << i;
    // An empty instruction id is no argument at all.
    if (hostile_texts()[i].empty()) {
      EXPECT_TRUE(got[i][1].is_null()) << i;
    } else {
      EXPECT_EQ(got[i][1].get<std::string>(), hostile_texts()[i]) << i;
    }
    EXPECT_EQ(got[i][2].get<std::string>(), "warn-continue") << i;
  }
}

// ---------------------------------------------------------------------------
// Clipboard usage.

struct ClipboardCase {
  const char* name;
  ast::ProgramNode program;
  // The first flag is raised by paste, set and clear nodes, the second by clipboard queries; a
  // program with a clear and a query has both.
  ClipboardUsage expected;
};

class Clipboard : public ::testing::TestWithParam<ClipboardCase> {};

TEST_P(Clipboard, WalksTheBlocksThatHoldStatements) {
  // The walk is a static function over the program alone, so no generator and no run are needed.
  EXPECT_EQ(PlaywrightBindingGenerator::_collect_clipboard_usage(GetParam().program), GetParam().expected);
}

std::vector<ClipboardCase> clipboard_cases() {
  std::vector<ClipboardCase> cases;
  {
    ast::ConditionalNode c = conditional({scripted(0)});
    // The true block holds nothing relevant, so the result depends on the false block being
    // walked, and on teardown being walked as well as setup and main.
    c.false_block = block({with(ast::PasteClipboardNode{})});
    cases.push_back({"paste_in_the_false_block_of_a_teardown_conditional", program({}, {}, {with(c)}), {true, false}});
  }
  // The query is not a statement here but the value of a variable, and it still counts.
  cases.push_back({"stored_clipboard_query",
                   program({with(ast::TestLevelVariableNode{"clip", ast::DevToolsClipboardQueryNode{"read()"}})}, {}, {}),
                   {false, true}});
  cases.push_back({"clipboard_query_statement", program({}, {with(ast::DevToolsClipboardQueryNode{"read()"})}, {}),
                   {false, true}});
  {
    ast::TryExceptNode t;
    t.try_block = block({scripted(0)});
    // The set and clear nodes sit in the except and finally blocks, so both flags stay false. A
    // maintainer who extends the walk to those blocks changes this result.
    t.except_blocks = {ast::ExceptBlock{"Exception", std::nullopt, block({with(ast::SetClipboardNode{})})}};
    t.finally_block = block({with(ast::ClearClipboardNode{})});
    cases.push_back({"except_and_finally_blocks_are_not_inspected", program({}, {with(t)}, {}), {false, false}});
  }
  cases.push_back({"clear_and_query", program({}, {with(ast::ClearClipboardNode{}), with(ast::DevToolsClipboardQueryNode{})}, {}),
                   {true, true}});
  {
    ast::WhileNode loop;
    loop.condition = ast::ExpressionNode{"True"};
    ast::TryExceptNode t;
    t.try_block = block({with(ast::SetClipboardNode{})});
    // The counterpart to the except and finally row: a try block is walked, here through a loop
    // body, so the set node inside it raises the first flag.
    loop.body = block({with(t)});
    cases.push_back({"write_in_a_try_block_inside_a_loop_body", program({}, {with(loop)}, {}), {true, false}});
  }
  cases.push_back({"no_clipboard_statement", program({scripted(0)}, {scripted(1)}, {}), {false, false}});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, Clipboard, ::testing::ValuesIn(clipboard_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace binding_core_test
