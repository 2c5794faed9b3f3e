// The block walk (step comments, log lines, settle waits) and the waits,
// conditionals, loops and try blocks that nest statements.

#include "tests/code_gen_framework/python/playwright/test_playwright_python_harness.hpp"

namespace pwgen_test {
namespace {

namespace cg = code_gen_framework::python::playwright;

// Checks how a list of statements becomes lines of Python. The outer walk puts a separator, a step
// comment with its log line and, where a page may still be navigating, a settle wait before each
// statement's own code. Bodies of conditionals, loops and try blocks take another path: they are
// indented and carry none of those extras, and pass fills a body without code. Tables compare the
// exact text, and the last test runs a generated script under CPython to prove that texts survive
// quoting.
ast::Node wait(std::int64_t ms, std::string profile = "default") {
  ast::WaitNode w;
  w.timeout_ms = ms;
  w.profile_id = std::move(profile);
  return w;
}

// The expected counterpart of wait(ms): w(1) is "await get_page('default').wait_for_timeout(1)".
// It knows only the default page, so rows on another profile write their line out.
std::string w(std::int64_t ms) { return "await get_page('default').wait_for_timeout(" + std::to_string(ms) + ")"; }

struct WalkCase {
  const char* name;
  std::vector<ast::StatementNode> statements;
  // One element for each output line, without line feeds; an empty string is the separator between
  // statements.
  std::vector<std::string> lines;
  bool export_mode = false;
};

class BlockWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(BlockWalk, Lines) {
  PlaywrightPythonGenerator g;
  // Export changes the step marker from a log.info line to an awaited corvexHook call.
  g._export = GetParam().export_mode;
  // The result is compared as a vector, so a line feed left inside one element fails even if the
  // joined text would look the same.
  EXPECT_EQ(g._generate_block(block(GetParam().statements)), GetParam().lines);
}

// Description and return type are written as code, so they bring their own double quotes and
// arrive in the call as "x" and "str".
ast::Node textual(std::string profile) {
  ast::TextualQueryNode q;
  q.description = "\"x\"";
  q.return_type = "\"str\"";
  q.profile_id = std::move(profile);
  return q;
}

// Wraps a value so that its result is stored: the emitted code assigns to the global __result__,
// and the name given here does not appear in it.
ast::Node stored(std::string name, ast::Node value) {
  ast::TestLevelVariableNode v;
  v.name = std::move(name);
  v.value = std::move(value);
  return v;
}

// A description opens a step if it holds a space or a double quote; other descriptions, even an
// empty one, give just the separator, and the first statement never gets one. In the comment line
// a line feed becomes a space, since the rest would otherwise run as code: "a b\nc" gives # a b c,
// while the log literal keeps it as \n. The export marker stays on the default page whatever the
// profile. The settle lines follow the marker and use the statement's profile, with an empty one
// falling back to default.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockWalk,
    ::testing::Values(
        WalkCase{"empty", {}, {}},
        WalkCase{"first_never_separated", {stmt(wait(1), "one two"), stmt(wait(2), "word")},
                 {"# one two", "log.info('one two')", w(1), "", w(2)}},
        WalkCase{"empty_description_separates", {stmt(wait(1)), stmt(wait(2), "")}, {w(1), "", w(2)}},
        WalkCase{"line_feed_is_no_space", {stmt(wait(1)), stmt(wait(2), "two\nwords")}, {w(1), "", w(2)}},
        WalkCase{"line_feed_in_a_step", {stmt(wait(1), "a b\nc")}, {"# a b c", "log.info('a b\\nc')", w(1)}},
        WalkCase{"single_quote", {stmt(wait(1), "it's done")}, {"# it's done", "log.info('it\\'s done')", w(1)}},
        WalkCase{"backslash", {stmt(wait(1), "C:\\dir x")}, {"# C:\\dir x", "log.info('C:\\\\dir x')", w(1)}},
        WalkCase{"double_quote_opens_a_step", {stmt(wait(1), "Type \"global.email\"")},
                 {"# Type \"global.email\"", "log.info('Type \"global.email\"')", w(1)}},
        WalkCase{"export_marker_on_default_page",
                 {stmt(wait(1, "p2"), "Wait on the second page")},
                 {"# Wait on the second page", "await corvexHook(get_page('default'), 'Wait on the second page')",
                  "await get_page('p2').wait_for_timeout(1)"},
                 true},
        WalkCase{"export_marker_default_settle_own_profile",
                 {stmt(ast::JavaScriptNode{.profile_id = "p2"}, "Run the script")},
                 {"# Run the script", "await corvexHook(get_page('default'), 'Run the script')",
                  "log.info('Waiting for page to settle...')",
                  "await get_page('p2').wait_for_load_state('domcontentloaded', timeout=5000)",
                  "await executeJS(get_page('p2'), \"\", user_variables)"},
                 true},
        WalkCase{"stored_read_settles_its_profile", {stmt(stored("v", textual("p2")))},
                 {"log.info('Waiting for page to settle...')",
                  "await get_page('p2').wait_for_load_state('domcontentloaded', timeout=5000)", "global __result__",
                  "__result__ = await textualQuery(get_page('p2'), \"x\", \"str\")"}},
        WalkCase{"empty_profile_settles_on_default", {stmt(ast::JavaScriptNode{.profile_id = ""})},
                 {"log.info('Waiting for page to settle...')",
                  "await get_page('default').wait_for_load_state('domcontentloaded', timeout=5000)",
                  "await executeJS(get_page(''), \"\", user_variables)"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct SettleCase {
  const char* name;
  ast::Node expression;
  // nullopt means that no settle wait is expected; otherwise this is the profile whose page has to
  // settle.
  std::optional<std::string> profile;
};

class Settle : public ::testing::TestWithParam<SettleCase> {};

// The flag and the profile are returned side by side and have to agree: a profile is present
// exactly when the flag is set.
TEST_P(Settle, PagesThatMayStillNavigateSettleFirst) {
  PlaywrightPythonGenerator g;
  const auto [settle, profile] = g._statement_needs_nav_settle(stmt(GetParam().expression));
  EXPECT_EQ(settle, GetParam().profile.has_value());
  EXPECT_EQ(profile, GetParam().profile);
}

// A stored value is judged by what it wraps, since that is what touches the page. Only one layer
// is removed: for stored("a", stored("b", script)) the check sees the inner variable, not the
// script, and asks for no wait.
INSTANTIATE_TEST_SUITE_P(
    Cases, Settle,
    ::testing::Values(SettleCase{"stored_read_on_its_profile", stored("v", textual("p2")), "p2"},
                      SettleCase{"empty_profile_on_default", ast::ScrollAtCoordinateNode{.profile_id = ""}, "default"},
                      SettleCase{"script", ast::JavaScriptNode{.profile_id = "p3"}, "p3"},
                      SettleCase{"scroll", ast::ScrollNode{}, "default"},
                      SettleCase{"wait_does_not", wait(1), std::nullopt},
                      SettleCase{"unwrapping_is_one_level", stored("a", stored("b", ast::JavaScriptNode{})), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// One statement may render to several lines. The empty piece between two line feeds must survive,
// or blank lines inside emitted code would vanish: "a\n\nb" has to give three elements, not two.
TEST(BlockWalk, MultiLineResultsSplitKeepingEmptyPieces) {
  PlaywrightPythonGenerator g;
  EXPECT_EQ(g._generate_block(block({stmt(expr("a\n\nb"))})), (std::vector<std::string>{"a", "", "b"}));
}

// The rule is a plain space or a double quote anywhere in the text. A tab does not count as a
// space, so "tab\tonly" is no step, while "\"x\"" is one without any space.
TEST(BlockWalk, StepDescriptionTest) {
  for (auto [desc, step] : std::vector<std::pair<const char*, bool>>{
           {"word", false}, {"two words", true}, {"tab\tonly", false}, {"\"x\"", true}, {"", false}}) {
    EXPECT_EQ(PlaywrightPythonGenerator::_is_step_description(desc), step) << desc;
  }
}

// Python demands a statement in every indented body, so a body that yields no code gets a single
// pass.
TEST(BlockLines, EmptyOrBlankBodiesBecomePass) {
  PlaywrightPythonGenerator g;
  std::vector<std::string> lines{"keep"};
  // Lines are appended, so what the caller has already collected must stay in front.
  g._append_block_lines(lines, {});
  EXPECT_EQ(lines, (std::vector<std::string>{"keep", "    pass"}));
  lines = {};
  // The list is not empty here, but an unset wait renders to an empty string and the expression to
  // blanks. The check must therefore look at the rendered text and not at the number of
  // statements, and must add one pass, not two.
  g._append_block_lines(lines, {stmt(ast::WaitNode{}), stmt(expr("  "))});
  EXPECT_EQ(lines, (std::vector<std::string>{"    pass"}));
  lines = {};
  // A description that would open a step in the outer walk leaves no comment and no log line
  // inside a nested body.
  g._append_block_lines(lines, {stmt(expr("x = 1"), "a described step")});
  EXPECT_EQ(lines, (std::vector<std::string>{"    x = 1"}));
}

// ---------------------------------------------------------------------------
// Handlers, through the registry as the walk reaches them.

struct HandlerCase {
  const char* name;
  ast::Node node;
  std::string code;
};

class Handlers : public ::testing::TestWithParam<HandlerCase> {};

// Nothing is configured, so these rows pin the behaviour of a generator in its default state. The
// result is one string, with nested bodies already indented.
TEST_P(Handlers, Code) {
  PlaywrightPythonGenerator g;
  EXPECT_EQ(g._generate_statement(stmt(GetParam().node)), GetParam().code);
}

// A plain string query is quoted and escaped into a literal; an expression or a variable reference
// is rendered as code in the same argument position.
ast::Node wait_until(ast::Value query, std::int64_t timeout = 30000, std::string profile = "default") {
  ast::WaitUntilNode n;
  n.query = std::move(query);
  n.timeout = timeout;
  n.profile_id = std::move(profile);
  return n;
}

ast::Node conditional(ast::Node condition, std::vector<ast::StatementNode> yes,
                      std::optional<std::vector<ast::StatementNode>> no = std::nullopt) {
  ast::ConditionalNode c;
  c.condition = std::move(condition);
  c.true_block = block(std::move(yes));
  // An absent else block and an empty one remain different in the tree, yet both render without an
  // else.
  if (no) c.false_block = block(std::move(*no));
  return c;
}

// The condition is not Python to be evaluated: its text is escaped into a string literal and
// handed to checkUntilCondition, which decides at run time. The settle pause comes after the body
// and before that check, so the check sees the page after the body's effects.
ast::Node loop(std::string condition, std::vector<ast::StatementNode> body, std::int64_t max = 10,
               std::int64_t settle = 500) {
  ast::WhileNode n;
  n.condition = expr(condition);
  n.body = block(std::move(body));
  n.max_iterations = max;
  n.settle_ms = settle;
  return n;
}

ast::Node try_node(std::vector<ast::StatementNode> body, std::vector<ast::ExceptBlock> handlers,
                   std::optional<std::vector<ast::StatementNode>> fin = std::nullopt) {
  ast::TryExceptNode t;
  t.try_block = block(std::move(body));
  t.except_blocks = std::move(handlers);
  // With neither handlers nor a finally block the renderer adds "finally: pass", because Python
  // rejects a lone try.
  if (fin) t.finally_block = block(std::move(*fin));
  return t;
}

// An empty variable name is treated like a missing one: handler("TimeoutError", "", ...) gives
// "except TimeoutError:" without an as clause.
ast::ExceptBlock handler(std::string type, std::optional<std::string> var, std::vector<ast::StatementNode> body) {
  ast::ExceptBlock e;
  e.exception_type = std::move(type);
  e.variable_name = std::move(var);
  e.block = block(std::move(body));
  return e;
}

// The default value becomes the template argument of resolveVariable, and nullopt becomes
// template=''. The name is escaped too, so user"id is written as "user\"id".
ast::Node var_ref(std::string name, std::optional<std::string> def) {
  ast::VariableReferenceNode r;
  r.name = std::move(name);
  r.default_value = std::move(def);
  return r;
}

// An else block that consists of exactly one conditional is folded into elif, repeatedly for a
// chain: a, b, c and a last wait give if, elif, elif, else at one indentation. A second statement
// beside the conditional prevents that, since it must run whichever inner branch is taken, so the
// result is an else with a nested if. WaitNode without a time renders to nothing, but a time of 0
// still emits its wait. In wait_until rows the fallback pause uses the same profile as the
// visionWait call, and stays at 5000 whatever the timeout.
INSTANTIATE_TEST_SUITE_P(
    Cases, Handlers,
    ::testing::Values(
        HandlerCase{"wait_none", ast::WaitNode{}, ""},
        HandlerCase{"wait_zero", wait(0), w(0)},
        HandlerCase{"wait_until_quotes", wait_until("the \"Done\" banner"),
                    "try:\n    await visionWait(get_page('default'), \"the \\\"Done\\\" banner\", 30000)\n"
                    "except Exception:\n    await get_page('default').wait_for_timeout(5000)"},
        HandlerCase{"wait_until_profile_and_timeout", wait_until("ready", 45000, "p2"),
                    "try:\n    await visionWait(get_page('p2'), \"ready\", 45000)\n"
                    "except Exception:\n    await get_page('p2').wait_for_timeout(5000)"},
        HandlerCase{"wait_until_expression", wait_until(expr("\"x\"")),
                    "try:\n    await visionWait(get_page('default'), \"x\", 30000)\n"
                    "except Exception:\n    await get_page('default').wait_for_timeout(5000)"},
        HandlerCase{"wait_until_reference", wait_until(var_ref("user\"id", "{{x}}")),
                    "try:\n    await visionWait(get_page('default'), await resolveVariable(name=\"user\\\"id\", "
                    "template='{{x}}'), 30000)\nexcept Exception:\n    await get_page('default').wait_for_timeout(5000)"},
        HandlerCase{"if_with_empty_true_block", conditional(expr("ok"), {}), "if ok:\n    pass"},
        HandlerCase{"elif_from_one_conditional", conditional(expr("a"), {stmt(wait(1))},
                                                             std::vector{stmt(conditional(expr("b"), {stmt(wait(2))}))}),
                    "if a:\n    " + w(1) + "\nelif b:\n    " + w(2)},
        HandlerCase{"two_statements_make_an_else",
                    conditional(expr("a"), {stmt(wait(1))},
                                std::vector{stmt(conditional(expr("b"), {stmt(wait(2))})), stmt(wait(3))}),
                    "if a:\n    " + w(1) + "\nelse:\n    if b:\n        " + w(2) + "\n    " + w(3)},
        HandlerCase{"if_elif_elif_else",
                    conditional(expr("a"), {stmt(wait(1))},
                                std::vector{stmt(conditional(
                                    expr("b"), {stmt(wait(2))},
                                    std::vector{stmt(conditional(expr("c"), {stmt(wait(3))}, std::vector{stmt(wait(4))}))}))}),
                    "if a:\n    " + w(1) + "\nelif b:\n    " + w(2) + "\nelif c:\n    " + w(3) + "\nelse:\n    " + w(4)},
        HandlerCase{"nested_statements_are_bare",
                    conditional(expr("a"), {stmt(ast::JavaScriptNode{.profile_id = "p2"}, "Run the script")},
                                std::vector{stmt(try_node({stmt(textual("p2"), "Read the total")},
                                                          {handler("Exception", std::nullopt, {stmt(wait(1), "Wait a bit")})}),
                                                 "Try it"),
                                            stmt(wait(2), "Wait again")}),
                    "if a:\n    await executeJS(get_page('p2'), \"\", user_variables)\nelse:\n    try:\n"
                    "        await textualQuery(get_page('p2'), \"x\", \"str\")\n    except Exception:\n        " + w(1) + "\n    " + w(2)},
        HandlerCase{"empty_false_block_has_no_else", conditional(expr("a"), {stmt(wait(1))}, std::vector<ast::StatementNode>{}),
                    "if a:\n    " + w(1)},
        HandlerCase{"while_escapes_its_condition", loop("the \"x\" \\ y", {stmt(wait(1), "ignored step")}, 3, 1000),
                    "_condition_met = False\n_until_retries = 0\nwhile _until_retries < 3:\n    " + w(1) +
                        "\n    await get_page('default').wait_for_timeout(1000)\n"
                        "    if await checkUntilCondition(get_page('default'), \"the \\\"x\\\" \\\\ y\"):\n"
                        "        _condition_met = True\n        break\n    _until_retries += 1"},
        HandlerCase{"while_with_empty_body", loop("done", {}),
                    "_condition_met = False\n_until_retries = 0\nwhile _until_retries < 10:\n"
                    "    await get_page('default').wait_for_timeout(500)\n"
                    "    if await checkUntilCondition(get_page('default'), \"done\"):\n"
                    "        _condition_met = True\n        break\n    _until_retries += 1"},
        HandlerCase{"except_plain", try_node({stmt(wait(1))}, {handler("Exception", std::nullopt, {stmt(wait(2))})}),
                    "try:\n    " + w(1) + "\nexcept Exception:\n    " + w(2)},
        HandlerCase{"except_bound", try_node({stmt(wait(1))}, {handler("Exception", "e", {stmt(wait(2))})}),
                    "try:\n    " + w(1) + "\nexcept Exception as e:\n    " + w(2)},
        HandlerCase{"except_other_type", try_node({stmt(wait(1))}, {handler("TimeoutError", "", {stmt(wait(2))})}),
                    "try:\n    " + w(1) + "\nexcept TimeoutError:\n    " + w(2)},
        HandlerCase{"finally_only", try_node({stmt(wait(1))}, {}, std::vector{stmt(wait(2))}),
                    "try:\n    " + w(1) + "\nfinally:\n    " + w(2)},
        HandlerCase{"empty_bodies_are_padded", try_node({}, {handler("Exception", std::nullopt, {})}),
                    "try:\n    pass\nexcept Exception:\n    pass"},
        HandlerCase{"no_handler_at_all", try_node({stmt(wait(1))}, {}), "try:\n    " + w(1) + "\nfinally:\n    pass"}),
    [](const auto& info) { return std::string(info.param.name); });

// Type and variable are written bare into the except line, so each is checked before it is used.
TEST(Handlers, ExceptionNamesMustBeDottedIdentifiers) {
  PlaywrightPythonGenerator g;
  // The first entry has an empty variable, which is legal, so its failure can only come from the
  // type. The other two have a legal type, so theirs can only come from the variable.
  for (auto [type, var] : std::vector<std::pair<std::string, std::string>>{
           {"Exception:\n    import os\nexcept Exception", ""}, {"Exception", "e.x"}, {"Exception", "e:"}}) {
    // The handler body is empty on purpose: it would be padded with pass and cannot cause the
    // exception.
    EXPECT_THROW(g._generate_statement(stmt(try_node({stmt(wait(1))}, {handler(type, var, {})}))), cg::UnsafeNameError)
        << type;
  }
  // A dotted path is legal for the type because Python looks it up, whereas the variable has to be
  // one plain name: "e.x" was refused above.
  EXPECT_EQ(g._generate_statement(stmt(try_node({stmt(wait(1))}, {handler("asyncio.TimeoutError", std::nullopt, {})}))),
            "try:\n    " + w(1) + "\nexcept asyncio.TimeoutError:\n    pass");
}

// Expressions are rendered as Python source, so C++ values have to turn into Python spellings such
// as True, None and 2.5.
TEST(Expressions, ValuesAndKeys) {
  PlaywrightPythonGenerator g;
  // The Keys. prefix is dropped and the known name TAB is mapped to Tab. A key without a mapping,
  // such as F5 below, passes through unchanged.
  EXPECT_EQ(g._generate_expression(ast::KeyNode{"Keys.TAB"}), "\"Tab\"");
  EXPECT_EQ(g._generate_expression(ast::KeyNode{"F5"}), "\"F5\"");
  EXPECT_EQ(g._generate_expression(expr(true)), "True");
  EXPECT_EQ(g._generate_expression(expr(5)), "5");
  EXPECT_EQ(g._generate_expression(expr(2.5)), "2.5");
  EXPECT_EQ(g._generate_expression(expr(nullptr)), "None");
  // Elements inside a container follow Python's quoting, so the apostrophe switches that one
  // string to double quotes.
  EXPECT_EQ(g._generate_expression(expr(ast::ValueList{"it's", 1, nullptr})), "[\"it's\", 1, None]");
  EXPECT_EQ(g._generate_expression(expr(ast::ValueMap{{"k", false}})), "{'k': False}");
  EXPECT_EQ(g._generate_expression(var_ref("n", std::nullopt)), "await resolveVariable(name=\"n\", template='')");
  // An accepted keyword is written bare, without quotes; one outside the accepted set is an error
  // that names it.
  EXPECT_EQ(g._generate_expression(expr(ast::ReservedKeywordNode{"tab"})), "tab");
  try {
    g._generate_expression(expr(ast::ReservedKeywordNode{"frame"}));
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Invalid reserved keyword: frame");
  }
  // An empty Value on its own is no expression and throws, although null passed through expr above
  // is written as None.
  EXPECT_THROW(g._generate_expression(ast::Value()), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Every text slot, under CPython: the script parses and each text comes back
// as the very same string.

TEST(HostileText, EveryTextSlotRoundTripsThroughCPython) {
  // The texts cover both quote characters, backslashes, line breaks, a NUL, the line separator
  // U+2028, a lone surrogate and characters beyond ASCII. The NUL entry gives its length of 10,
  // because construction from a plain C string would stop at the zero byte.
  const std::vector<std::string> corpus{"it's done",   "say \"hi\" now", "both ' and \" here", "back\\slash x",
                                        "trailing \\", "line\nfeed x",   "cr\rhere x",         "\"\"\" triple '''",
                                        std::string("nul\0byte x", 10),  "sep\xe2\x80\xa8line x", "lone \xed\xa0\x80 x",
                                        "tab\there x", "\xc3\xa9 \xf0\x9f\x98\x80"};
  ast::ProgramNode p;
  // The expected calls are collected in the order in which the script makes them, so a missing,
  // extra or swapped call fails as well as an altered text.
  base::pytext::Json calls = base::pytext::Json::array();
  base::pytext::Json logged = base::pytext::Json::array();
  for (const std::string& text : corpus) {
    // One statement puts the text into three slots at once: the query, the profile and the step
    // description. The timeout of 1 tells its call apart from the next one, which uses 2.
    p.main.statements.push_back(stmt(wait_until(text, 1, text), text));
    // The text serves as both name and default here. There is no description, so nothing is added
    // to the log.
    p.main.statements.push_back(stmt(wait_until(var_ref(text, text), 2)));
    // With one iteration and an empty body, each loop contributes exactly one pause of 0 and one
    // condition check.
    p.main.statements.push_back(stmt(loop(text, {}, 1, 0)));
    logged.push_back(text);
    calls.push_back(base::pytext::Json::array({"visionWait", text, text, 1}));
    // Python evaluates arguments first, so resolveVariable is recorded ahead of the visionWait
    // that receives its result.
    calls.push_back(base::pytext::Json::array({"resolveVariable", text, text}));
    // The query is expected to equal the text again, so the resolveVariable of the test script has
    // to return its template.
    calls.push_back(base::pytext::Json::array({"visionWait", "default", text, 2}));
    // This is the loop's settle pause, recorded as profile, method, positional and keyword
    // arguments. No pause of 5000 is expected, so visionWait must not raise in the test script.
    calls.push_back(base::pytext::Json::array({"default", "wait_for_timeout", base::pytext::Json::array({0}),
                                               base::pytext::Json::object()}));
    calls.push_back(base::pytext::Json::array({"checkUntilCondition", "default", text}));
  }
  PlaywrightPythonGenerator g;
  // generate() builds a whole script, unlike the handler calls above, and takes its template from
  // this directory.
  g.set_template_dir(fixture_dir());
  const auto result = run_script(g.generate(p));
  // A script that fails to parse or run ends the test here with its error text, before the lookups
  // below use a result that has no such entries.
  ASSERT_FALSE(result.contains("error")) << result.dump();
  // Descriptions without a blank or quote open no step; every corpus entry has one.
  EXPECT_EQ(result["logged"], logged);
  // The logged texts only prove the description slot; this comparison proves the query, profile,
  // name, default and condition slots.
  EXPECT_EQ(result["calls"], calls);
}

}  // namespace
}  // namespace pwgen_test
