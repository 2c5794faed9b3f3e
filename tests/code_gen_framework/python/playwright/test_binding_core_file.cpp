// The binding test file: imports, the configure call, the test function,
// the run guard and the syntax check of the whole text.

#include "tests/code_gen_framework/python/playwright/test_binding_core_harness.hpp"

namespace binding_core_test {
namespace {

using pw::BindingGenerateOptions;
using Lines = std::vector<std::string>;

// Builds a program for one generate() call. The argument order is main, version, setup, teardown,
// while the rendered body runs setup, main, teardown; with both left out, main is the whole test
// body. The version defaults to "v4", so a test of the older generation has to pass "v3" itself.
ast::ProgramNode program(std::vector<ast::StatementNode> main, std::string version = "v4",
                         std::vector<ast::StatementNode> setup = {}, std::vector<ast::StatementNode> teardown = {}) {
  ast::ProgramNode p;
  p.setup = block(std::move(setup));
  p.main = block(std::move(main));
  p.teardown = block(std::move(teardown));
  p.pellan_version = std::move(version);
  return p;
}

// Undescribed new-tab step. The fresh-state test uses it to raise _seen_tab_op in one run and see
// it lowered in the next.
ast::StatementNode tab() { return with(ast::NewTabNode{}); }

// The fixed import lines, found at the top in every expected file. Tests that read optional
// imports start at index 4, the size of this list, so a line added here moves those offsets too.
const Lines kHead{"import os", "import ondrel", "from ondrel import expect, var, set_var",
                  "from playwright.async_api import Page"};
// The keywords written even with default options. They close the configure call: option keywords
// go before them, which is why plus_defaults appends this list instead of putting it first.
const Lines kDefaults{"    default_action_timeout_ms=10000,", "    default_navigation_timeout_ms=30000,",
                      "    pellan_run_v4=True,"};

// The whole file around a test function body.
std::string file(const Lines& imports, const Lines& keywords, const Lines& body) {
  // Works on a copy of the head, then appends in file order. A test compares the returned text as
  // a whole, so blank lines and their number count as much as the code lines.
  Lines lines = kHead;
  lines.insert(lines.end(), imports.begin(), imports.end());
  // This blank line stands even when there are no optional imports, so "ondrel.configure(" is at
  // index 5 in the shortest file and moves down by one for each import line.
  lines.emplace_back();
  lines.emplace_back("ondrel.configure(");
  lines.insert(lines.end(), keywords.begin(), keywords.end());
  lines.emplace_back(")");
  lines.emplace_back();
  lines.emplace_back("@ondrel.test");
  lines.emplace_back("async def test(page: Page):");
  lines.insert(lines.end(), body.begin(), body.end());
  // Two blank lines part the body from the run guard, while one blank line is enough before the
  // decorator above.
  lines.emplace_back();
  lines.emplace_back();
  lines.emplace_back("if __name__ == \"__main__\":");
  lines.emplace_back("    ondrel.run(test)");
  return join_lines(lines);
}

TEST(BindingFile, OneDescribedStatementGivesTheDocumentedFile) {
  Scripted g;
  g.codes = {"H"};
  // The number given to scripted() picks the entry of g.codes that the statement renders, here
  // "H". The text beside it is the description, which becomes the title of the step.
  const std::string text = g.generate(program({scripted(0, {"Click the login button"})}));
  // Written out line by line instead of through file(), so this expectation holds the layout even
  // if that helper changes. "H" sits at eight blanks because a described statement is nested in
  // its step block.
  EXPECT_EQ(split_lines(text),
            (Lines{"import os", "import ondrel", "from ondrel import expect, var, set_var",
                   "from playwright.async_api import Page", "", "ondrel.configure(",
                   "    default_action_timeout_ms=10000,", "    default_navigation_timeout_ms=30000,",
                   "    pellan_run_v4=True,", ")", "", "@ondrel.test", "async def test(page: Page):",
                   "    async with ondrel.step('Click the login button'):", "        H", "", "",
                   "if __name__ == \"__main__\":", "    ondrel.run(test)"}));
  // The last character is the parenthesis of ondrel.run(test): the file ends without a newline.
  EXPECT_EQ(text.back(), ')');
}

TEST(BindingFile, InstructionIdJoinsTheStepLine) {
  Scripted g;
  g.codes = {"H"};
  const Lines lines =
      split_lines(g.generate(program({scripted(0, {"Click the login button", std::nullopt, "i-7"})})));
  // Counts 4 imports, a blank, 5 lines of configure call, a blank, decorator, def line, step line,
  // "H", 2 blanks and 2 guard lines: 19. The check also guards the indexing below, where index 13
  // is the first line of the test body.
  ASSERT_EQ(lines.size(), 19u);
  EXPECT_EQ(lines[13], "    async with ondrel.step('Click the login button', instruction_id='i-7'):");
}

// The same file with the real click of a located element: the click lines
// come from the element-action emitters.
TEST(BindingFile, ClickStepOfTheDocumentedExample) {
  ast::FindElementNode find;
  find.selector = std::vector<ast::Selector>{ast::Selector(std::string("css"), "#login", 100, false),
                                             ast::Selector(std::string("css"), "button.login", 90, false)};
  // This description does not show up in the expected text. The step title comes from the
  // description of the statement around the chained call, given in the generate() call below.
  find.description = "the login button";
  PlaywrightBindingGenerator g;
  const std::string text =
      g.generate(program({with(ast::ChainedCallNode{find, {ast::ClickNode{}}}, "Click the login button")}));
  // Both selectors reach the resolver in the order they were given, as one ranked list. The
  // located element is bound to _loc_1 first, because the context capture and the click both use
  // that name, and the capture comes before the click.
  EXPECT_EQ(text, file({}, kDefaults,
                       {"    async with ondrel.step('Click the login button'):",
                        "        _loc_1 = await ondrel.resolve_ranked_locator(page, [page.locator(\"#login\"), "
                        "page.locator(\"button.login\")])",
                        "        await capture_visual_context(_loc_1)", "        await _loc_1.click()"}));
}

TEST(BindingFile, EmptyProgramHasAPassBodyAndTheThreeDefaultKeywords) {
  PlaywrightBindingGenerator g;
  // Python needs at least one statement in a function body, so a program with three empty blocks
  // gets "pass". Without it the run guard would follow a bare def line and the syntax check would
  // refuse the file.
  EXPECT_EQ(g.generate(program({})), file({}, kDefaults, {"    pass"}));
}

// Statements that render nothing (a wait without a time, a frame switch
// without hops) leave only blank lines, which are no function body.
TEST(BindingFile, StatementsThatRenderNothingStillGiveAPassBody) {
  Scripted g;
  g.codes = {""};
  // One statement is in main and one in teardown. Each leaves a line of four blanks, and "pass" is
  // added after them because the body still has no statement.
  EXPECT_EQ(g.generate(program({scripted(0)}, "v4", {}, {scripted(0)})), file({}, kDefaults, {"    ", "    ", "    pass"}));
}

// Each block is walked on its own, so a step that opens a block has no
// separator before it.
TEST(BindingFile, StepsAreSeparatedByLinesOfFourBlanks) {
  Scripted g;
  g.codes = {"A", "B", "S", "Z"};
  // Setup gives "S", main gives the two steps, teardown gives "Z". The separator appears once,
  // before the second step of main. "S" and "Z" have no description, so they stand at four blanks;
  // "Z" does not slip into the step before it, since that step belongs to another block.
  EXPECT_EQ(g.generate(program({scripted(0, {"Open it now"}), scripted(1, {"Then this"})}, "v4",
                               {scripted(2)}, {scripted(3)})),
            file({}, kDefaults,
                 {"    S", "    async with ondrel.step('Open it now'):", "        A", "    ",
                  "    async with ondrel.step('Then this'):", "        B", "    Z"}));
}

// One row of the configure table. imports holds the lines between the fixed head and the blank
// line before the call; keywords holds everything between the parentheses, the three defaults
// included.
struct OptionsCase {
  const char* name;
  const char* version;
  std::vector<ast::StatementNode> main;
  BindingGenerateOptions options;
  Lines imports;
  Lines keywords;
};

// Starts from default options and lets the callback change a few. The parameter is a plain
// function pointer, so the lambdas passed in cannot capture anything; a captured variable would
// not compile.
BindingGenerateOptions with_options(void (*fill)(BindingGenerateOptions&)) {
  BindingGenerateOptions o;
  fill(o);
  return o;
}

// Makes one mapping per row of name and value. An absent optional leaves the key out of the
// record, while an empty ast::Value() stores the key with a null value. The variables case below
// needs both, as they render differently: a missing value becomes "" and a null one becomes None.
ast::ValueList variable_records(std::vector<std::pair<std::optional<ast::Value>, std::optional<ast::Value>>> rows) {
  ast::ValueList list;
  for (auto& [name, value] : rows) {
    ast::ValueMap record;
    if (name) record.set("name", *name);
    if (value) record.set("value", *value);
    list.emplace_back(std::move(record));
  }
  return list;
}

// Takes its list by value and returns the extended copy. Option keywords come first and the three
// defaults last, the order in which the file writes them.
Lines plus_defaults(Lines keywords) {
  keywords.insert(keywords.end(), kDefaults.begin(), kDefaults.end());
  return keywords;
}

ast::StatementNode network_query() { return with(ast::NetworkQueryNode{}); }

// The table behind the Configure test. Each name becomes part of a GoogleTest test name, so it
// must be unique and made of letters, digits and underscores.
std::vector<OptionsCase> options_cases() {
  std::vector<OptionsCase> cases;
  // These options are set, yet hold zero, false, an empty text or an empty container. None of them
  // may add a keyword, so the expected call has just the defaults.
  cases.push_back({"zero_false_and_empty_options_add_no_key", "v4", {},
                   with_options([](BindingGenerateOptions& o) {
                     o.environment_id = 0;
                     o.network_caps = false;
                     o.timezone = "";
                     o.chrome_options = ast::ValueList{};
                     o.custom_headers = ast::ValueMap{};
                     o.global_variables = ast::ValueList{};
                     o.uploaded_files = ast::ValueList{};
                     o.test_level_variables = ast::ValueList{};
                   }),
                   {},
                   kDefaults});
  // Under v4 a network query in the program does not change the keyword. The generated file
  // decides at run time: the value is True when NETWORK reads "true" in any letter case, and False
  // when the variable is unset.
  cases.push_back({"network_caps_in_v4_is_an_environment_switch", "v4", {network_query()},
                   with_options([](BindingGenerateOptions& o) { o.network_caps = true; }), {},
                   plus_defaults({"    network=os.getenv(\"NETWORK\", \"false\").lower() == \"true\","})});
  // Same options and statement as the case above, but v3 writes a literal True, because the
  // program itself contains a network query. The version keyword is also written here; the v4
  // cases have none.
  cases.push_back({"network_statement_in_v3_turns_the_network_on", "v3", {network_query()},
                   with_options([](BindingGenerateOptions& o) { o.network_caps = true; }), {},
                   plus_defaults({"    pellan_version=\"v3\",", "    network=True,"})});
  // Without a network statement v3 falls back to the same environment lookup as v4, so the
  // statement, and not the option alone, is what makes the literal.
  cases.push_back({"v3_without_network_statement_uses_the_switch", "v3", {},
                   with_options([](BindingGenerateOptions& o) { o.network_caps = true; }), {},
                   plus_defaults({"    pellan_version=\"v3\",",
                                  "    network=os.getenv(\"NETWORK\", \"false\").lower() == \"true\","})});
  // The devtools mapping is written whole, false entries included, but just the entries that are
  // true bring an import. Here network is False, so two names share the import line.
  cases.push_back({"devtools_console_and_storage", "v4", {},
                   with_options([](BindingGenerateOptions& o) {
                     o.devtools = ast::ValueMap{{"network", false}, {"console", true}, {"storage", true}};
                   }),
                   {"from ondrel import devtoolsConsoleQuery, devtoolsStorageQuery"},
                   plus_defaults({"    devtools={\"network\": False, \"console\": True, \"storage\": True},"})});
  // A mapping that is not empty keeps its keyword even when every entry is false. No import line
  // follows from it.
  cases.push_back({"devtools_all_false_keeps_the_key_without_imports", "v4", {},
                   with_options([](BindingGenerateOptions& o) {
                     o.devtools = ast::ValueMap{{"network", false}, {"performance", false}};
                   }),
                   {},
                   plus_defaults({"    devtools={\"network\": False, \"performance\": False},"})});
  // No option is set here: the clipboard keyword and the import are derived from the statements in
  // the program. The generator therefore has to walk the body before it can write the top of the
  // file.
  cases.push_back({"clipboard_query_only", "v4", {with(ast::DevToolsClipboardQueryNode{"read()"})}, {},
                   {"from ondrel import devtoolsClipboardQuery"}, plus_defaults({"    clipboard=True,"})});
  // A single paste statement is enough to import all three write helpers, whether or not the body
  // uses the other two.
  cases.push_back({"clipboard_writes_only", "v4", {with(ast::PasteClipboardNode{})}, {},
                   {"from ondrel import clipboardWrite, clipboardPaste, clipboardClear"},
                   plus_defaults({"    clipboard=True,"})});
  // Writes and a query share one import line, with the write helpers first and the query last.
  cases.push_back({"clipboard_writes_and_query", "v4",
                   {with(ast::ClearClipboardNode{}), with(ast::DevToolsClipboardQueryNode{"read()"})}, {},
                   {"from ondrel import clipboardWrite, clipboardPaste, clipboardClear, devtoolsClipboardQuery"},
                   plus_defaults({"    clipboard=True,"})});
  // Four rows go in: "a" with 1, an empty name, a missing name, then "a" with 4. The two without a
  // usable name are skipped and the later "a" overwrites the earlier, leaving {"a": 4}. In
  // test_params, "p" has no value key and gives "", while "q" has a null value and gives None.
  cases.push_back({"variables_keep_the_first_place_and_the_last_value", "v4", {},
                   with_options([](BindingGenerateOptions& o) {
                     o.test_level_variables = variable_records(
                         {{ast::Value("a"), ast::Value(1)}, {ast::Value(""), ast::Value(2)},
                          {std::nullopt, ast::Value(3)}, {ast::Value("a"), ast::Value(4)}});
                     o.test_params = variable_records({{ast::Value("p"), std::nullopt}, {ast::Value("q"), ast::Value()}});
                   }),
                   {},
                   plus_defaults({"    variables={\"a\": 4},", "    test_params={\"p\": \"\", \"q\": None},"})});
  // Fixes the order of the keywords, which is not the order of the assignments: build precedes
  // name, for instance, and clipboard leads. The vantor_url and username are set too, but have no
  // line in the expected v4 call. The clipboard import comes before the devtools import.
  cases.push_back({"every_key_in_table_order", "v4", {with(ast::PasteClipboardNode{})},
                   with_options([](BindingGenerateOptions& o) {
                     o.test_name = "Checkout";
                     o.build_id = "b-1";
                     o.tc_id = "tc-9";
                     o.network_caps = true;
                     o.multiple_profiles = true;
                     o.timezone = "Europe/Berlin";
                     o.chrome_options = ast::ValueList{"--lang=de"};
                     o.custom_headers = ast::ValueMap{{"X-Run", "1"}};
                     o.test_level_variables = variable_records({{ast::Value("user"), ast::Value("ada")}});
                     o.test_params = variable_records({{ast::Value("n"), ast::Value(2.5)}});
                     o.global_variables = ast::ValueList{ast::ValueMap{{"name", "g"}}};
                     o.uploaded_files = ast::ValueList{"a.csv"};
                     o.environment_id = 42;
                     o.vantor_url = "https://dropped.test";
                     o.username = "dropped";
                     o.devtools = ast::ValueMap{{"network", true}};
                   }),
                   {"from ondrel import clipboardWrite, clipboardPaste, clipboardClear",
                    "from ondrel import devtoolsNetworkQuery"},
                   plus_defaults({"    clipboard=True,", "    build=\"b-1\",", "    name=\"Checkout\",",
                                  "    tc_id=\"tc-9\",",
                                  "    network=os.getenv(\"NETWORK\", \"false\").lower() == \"true\",",
                                  "    multiple_profiles=True,", "    timezone=\"Europe/Berlin\",",
                                  "    chrome_options=[\"--lang=de\"],", "    custom_headers={\"X-Run\": \"1\"},",
                                  "    variables={\"user\": \"ada\"},", "    test_params={\"n\": 2.5},",
                                  "    global_variables=[{\"name\": \"g\"}],", "    uploaded_files=[\"a.csv\"],",
                                  "    environment_id=42,", "    devtools={\"network\": True},"})});
  // Under v3 the run identifiers are written as literals. The username and access key are handled
  // differently: the given values do not appear in the file, and each keyword reads its
  // environment variable, with an empty text when that is unset.
  cases.push_back({"v3_runtime_identifiers_and_credentials_from_the_environment", "v3", {},
                   with_options([](BindingGenerateOptions& o) {
                     o.test_name = "Checkout";
                     o.vantor_url = "https://v.test";
                     o.commit_id = "c0ffee";
                     o.username = "ada";
                     o.accesskey = "secret";
                     o.session_id = "s-1";
                     o.devtools = ast::ValueMap{{"console", true}};
                   }),
                   {"from ondrel import devtoolsConsoleQuery"},
                   plus_defaults({"    pellan_version=\"v3\",", "    name=\"Checkout\",", "    vantor_url=\"https://v.test\",",
                                  "    commit_id=\"c0ffee\",", "    username=os.getenv(\"CX_USERNAME\", \"\"),",
                                  "    accesskey=os.getenv(\"CX_ACCESS_KEY\", \"\"),", "    session_id=\"s-1\",",
                                  "    devtools={\"console\": True},"})});
  return cases;
}

// Adds nothing to the GoogleTest base; it gives the table its own suite name and its parameter
// type.
class Configure : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(Configure, WritesTheKeywordsAndImportsOfTheRun) {
  const OptionsCase& c = GetParam();
  Scripted g;
  const Lines lines = split_lines(g.generate(program(c.main, c.version), c.options));
  const auto configure = std::find(lines.begin(), lines.end(), "ondrel.configure(");
  // The search starts at the configure line and matches a line that is exactly ")". If the
  // configure line were missing, both iterators would be the end, and the assertion below would
  // stop the test before any arithmetic on them.
  const auto close = std::find(configure, lines.end(), ")");
  ASSERT_NE(close, lines.end());
  // Skips the four fixed imports and stops before the blank line. With no optional imports
  // configure is at index 5, so the range runs from 4 to 4 and is empty.
  EXPECT_EQ(Lines(lines.begin() + 4, configure - 1), c.imports);
  EXPECT_EQ(*(configure - 1), "");
  EXPECT_EQ(Lines(configure + 1, close), c.keywords);
}

INSTANTIATE_TEST_SUITE_P(Table, Configure, ::testing::ValuesIn(options_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BindingFile, RecordsThatAreNotMappingsAreRefused) {
  BindingGenerateOptions o;
  // The list holds a bare text where a record with name and value is expected. Generation must
  // throw instead of skipping the entry, unlike a record that merely lacks a name.
  o.test_level_variables = ast::ValueList{"a"};
  PlaywrightBindingGenerator g;
  EXPECT_THROW(g.generate(program({}), o), std::invalid_argument);
}

// The parser decides what is valid: the expected message is built from
// what CPython itself reports for the same text.
TEST(BindingFile, InvalidPythonFailsWithTheParserMessageAndLine) {
  const std::string bad = "x = 'unterminated";
  Scripted g;
  // The second statement has no description, so it joins the open step of the first one. That is
  // why the expected text puts the broken line at eight blanks, under "H".
  g.codes = {"H", bad};
  const ast::ProgramNode p = program({scripted(0, {"Click the login button"}), scripted(1)});
  const std::string text = file({}, kDefaults, {"    async with ondrel.step('Click the login button'):", "        H",
                                                "        " + bad});
  const auto parser = pwgen_test::cpython_syntax(text);
  // Both the error and its line number are needed: the message below dereferences them. This also
  // confirms that CPython rejects the text at all.
  ASSERT_TRUE(parser && parser->line);
  const std::string message = "PlaywrightBindingGenerator produced invalid Python (SyntaxError: " +
                              parser->message + " at line " + std::to_string(*parser->line) +
                              "). This usually indicates a string-literal escaping bug \u2014 every user-provided "
                              "string must go through self._py_str().";
  try {
    g.generate(p);
    FAIL() << "no error";
  } catch (const pw::GeneratedSyntaxError& e) {
    EXPECT_EQ(std::string(e.what()), message);
    // The exception carries the parser's own error as its cause, equal to what the direct check
    // returned, so callers need not take the message apart.
    EXPECT_EQ(e.cause(), *parser);
  }
}

struct RefusedCase {
  const char* name;
  std::string code;
  std::int64_t line;  // of the file
};

class Refused : public ::testing::TestWithParam<RefusedCase> {};

// Errors that only the whole text shows: a block without a body, a stray
// byte that is no UTF-8, an await outside the test coroutine's reach.
TEST_P(Refused, TextsThatPythonRejects) {
  Scripted g;
  g.codes = {GetParam().code};
  try {
    g.generate(program({scripted(0)}));
    ADD_FAILURE() << "accepted";
  } catch (const pw::GeneratedSyntaxError& e) {
    // The line is counted in the complete file, not in the statement's code, so it points at the
    // place a reader of the generated text would look.
    EXPECT_EQ(e.cause().line, GetParam().line) << e.what();
    EXPECT_FALSE(e.cause().message.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Refused,
                         ::testing::Values(RefusedCase{"indentation", "if True:\nx = 1", 15},
                                           RefusedCase{"invalid_utf8", "x = '\xff'", 14},
                                           RefusedCase{"await_in_a_plain_function", "def f():\n    await g()", 15},
                                           RefusedCase{"break_outside_a_loop", "pass\nbreak", 15}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BindingFile, WithoutAnInstalledCheckGenerationFails) {
  // The syntax check is shared by the whole process. The destructor puts it back however the test
  // ends, so that later tests do not run without one.
  struct Reinstall {
    ~Reinstall() { pw::set_python_syntax_check(embedded_check()); }
  } reinstall;
  // An empty function removes the installed check. Generation then has to fail, even for a program
  // with no statements, instead of returning text nobody has parsed.
  pw::set_python_syntax_check({});
  PlaywrightBindingGenerator g;
  try {
    g.generate(program({}));
    ADD_FAILURE() << "generated without a check";
  } catch (const pw::NoPythonSyntaxCheck& e) {
    EXPECT_NE(std::string(e.what()).find("no Python syntax check is installed"), std::string::npos) << e.what();
  }
  // Installed again by hand because the destructor does not run until the test ends, and the next
  // assertion needs the check now. It shows that the failure does not outlast the missing check.
  pw::set_python_syntax_check(embedded_check());
  EXPECT_NO_THROW(g.generate(program({})));
}

// The older generation imports the condition names that the body uses, as
// whole words, before the clipboard line.
TEST(BindingFile, V3ImportsTheConditionNamesTheBodyMentions) {
  Scripted g;
  // The body names get_variable_value before Condition, yet the import lists Condition first, so
  // the order is not that of appearance. MyResolvedCondition contains known text only as part of a
  // longer word and must add no import.
  g.codes = {"c = get_variable_value('x') or Condition", "MyResolvedCondition = 1"};
  const Lines lines = split_lines(
      g.generate(program({scripted(0), scripted(1), with(ast::PasteClipboardNode{})}, "v3")));
  ASSERT_GT(lines.size(), 6u);
  // Reads three lines from index 4, which the size check above makes valid. The last must be the
  // blank line before the configure call, proving that no further import follows.
  EXPECT_EQ(Lines(lines.begin() + 4, lines.begin() + 7),
            (Lines{"from ondrel import Condition, get_variable_value",
                   "from ondrel import clipboardWrite, clipboardPaste, clipboardClear", ""}));
}

// The older generation primes the dialog handler before the first step.
TEST(BindingFile, V3DialogPreambleOpensTheTestBody) {
  // The dialog statement comes second in the program, but its preamble is expected ahead of the
  // first step, so the generator must look through the program before it renders the body.
  ast::ProgramNode p = program({scripted(0, {"Open it now"}), with(ast::JsDialogNode{"accept", "prompt", "it's"})}, "v3");
  Scripted g;
  g.codes = {"A"};
  const Lines lines = split_lines(g.generate(p));
  // The expected line is asked from the v3 object itself, using the generator's context after the
  // run. The test thus fixes where the preamble goes, not how it is worded.
  const std::optional<std::string> preamble = pw::for_version("v3")->dialog_preamble(g._ctx(), p, "page");
  ASSERT_TRUE(preamble && !preamble->empty());
  const auto head = std::find(lines.begin(), lines.end(), "async def test(page: Page):");
  ASSERT_NE(head, lines.end());
  ASSERT_LT(head + 2, lines.end());
  EXPECT_EQ(*(head + 1), "    " + *preamble);
  EXPECT_EQ(*(head + 2), "    async with ondrel.step('Open it now'):");
}

TEST(BindingFile, HandlerErrorsPassOutUnchanged) {
  PlaywrightBindingGenerator g;
  try {
    // program() defaults to v4, where a dialog statement is refused by its handler. Comparing the
    // full message shows that generate() adds no text of its own to the error.
    g.generate(program({with(ast::JsDialogNode{})}));
    ADD_FAILURE() << "a dialog step rendered under v4";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "JS_DIALOG codegen is V3-only");
  }
}

TEST(BindingFile, EachRunStartsFromAFreshState) {
  Scripted g;
  g.codes = {"H"};
  // Set to the opposite of what a run starts with, so the true value checked below can come only
  // from the reset inside generate().
  g._use_vision_api = false;
  g.generate(program({with(ast::NetworkQueryNode{}), tab()}, "v3"));
  EXPECT_TRUE(g._uses_network);
  EXPECT_TRUE(g._seen_tab_op);
  EXPECT_TRUE(g._use_vision_api);
  EXPECT_EQ(g._statement_registry, &pw::playwright_v3_registry());

  // Same generator, now with a v4 program that has neither a network query nor a tab step. Flags,
  // version and registry must all follow the new program; anything kept from the v3 run would show
  // here or in the text.
  const std::string again = g.generate(program({scripted(0)}));
  EXPECT_FALSE(g._uses_network);
  EXPECT_FALSE(g._seen_tab_op);
  EXPECT_EQ(g._pellan->version(), "v4");
  EXPECT_EQ(g._statement_registry, &pw::playwright_registry());
  EXPECT_EQ(again, file({}, kDefaults, {"    H"}));
}

TEST(BindingFile, AfterAReplayBodyTheFileIsRenderedInReplayMode) {
  PlaywrightBindingGenerator g;
  // Replay mode is the exception to the fresh start tested above: generate_replay() switches it on
  // and the following generate() does not switch it off.
  g.generate_replay(program({}));
  g.generate(program({}));
  EXPECT_TRUE(g._replay_mode);
  EXPECT_EQ(g._ctx().mode, "replay");
}

// Every text slot of the file, run under CPython with a recording stand-in
// for the binding: the configure keywords and step arguments read back as
// the texts that went in.
TEST(BindingFile, HostileTextsInEverySlotReadBackUnchanged) {
  // Entries 0 to 9 are used by index below, so the corpus needs at least ten texts.
  const std::vector<std::string>& corpus = hostile_texts();
  for (const char* version : {"v4", "v3"}) {
    SCOPED_TRACE(version);
    std::vector<ast::StatementNode> main;
    // The suffix keeps every description from being empty, so even the empty corpus text yields a
    // step and the step count equals the corpus size. The instruction id is the raw text, which
    // may be empty.
    for (const std::string& text : corpus) main.push_back(scripted(0, {text + " step", "continue", text}));
    BindingGenerateOptions o;
    const std::string joined = [&] {
      std::string s;
      for (const std::string& t : corpus) s += t;
      return s;
    }();
    o.test_name = joined;
    o.build_id = corpus[0] + corpus[7];
    o.tc_id = corpus[9];
    // This entry must not be empty: an empty timezone adds no keyword, and there would be nothing
    // to read back.
    o.timezone = corpus[8];
    ast::ValueList options_list;
    ast::ValueMap headers;
    ast::ValueList records;
    for (const std::string& t : corpus) {
      options_list.emplace_back(t);
      // The text serves as key and value at once, so escaping is tested in both positions of a
      // dictionary literal.
      headers.set(t, t);
      records.emplace_back(ast::ValueMap{{"name", t}, {"value", t}});
    }
    o.chrome_options = options_list;
    o.custom_headers = headers;
    o.test_level_variables = records;
    o.test_params = records;
    o.global_variables = records;
    o.uploaded_files = options_list;
    // The options from here to session_id are read back for v3 alone, further down.
    o.vantor_url = corpus[1];
    o.code_export_id = corpus[2];
    o.commit_id = corpus[3];
    o.test_id = corpus[4];
    o.org_id = corpus[5];
    o.session_id = corpus[6];

    Scripted g;
    g.codes = {"pass"};
    const std::string text = g.generate(program(main, version), o);
    // The script puts a fake ondrel module into sys.modules before running the generated source,
    // so its imports find the recorder. The module name is 'generated', which keeps the run guard
    // from firing; the test coroutine is then run explicitly with None as its page. Steps and
    // keywords come back as JSON.
    const std::string out = codegen_test::run_python(
        "import sys, json, asyncio, types\n"
        "src = json.load(open(sys.argv[1]))['src']\n"
        "got = {'steps': []}\n"
        "class _Step:\n"
        "    def __init__(self, *a, **k):\n"
        "        got['steps'].append([a[0], k.get('instruction_id')])\n"
        "    async def __aenter__(self):\n"
        "        return self\n"
        "    async def __aexit__(self, *a):\n"
        "        return False\n"
        "ondrel = types.ModuleType('ondrel')\n"
        "ondrel.configure = lambda **k: got.update(configure=k)\n"
        "ondrel.test = lambda f: f\n"
        "ondrel.step = _Step\n"
        "ondrel.expect = ondrel.var = ondrel.set_var = None\n"
        "sys.modules['ondrel'] = ondrel\n"
        "ns = {'__name__': 'generated'}\n"
        "exec(compile(src, 'generated', 'exec'), ns)\n"
        "asyncio.run(ns['test'](None))\n"
        "print(json.dumps(got))\n",
        base::pytext::dumps(base::pytext::Json{{"src", text}}));
    const base::pytext::Json got = base::pytext::loads(out);
    const base::pytext::Json& k = got["configure"];
    ASSERT_EQ(got["steps"].size(), corpus.size()) << text;
    base::pytext::Json expected_names = base::pytext::Json::object();
    for (std::size_t i = 0; i < corpus.size(); ++i) {
      EXPECT_EQ(got["steps"][i][0].get<std::string>(), corpus[i] + " step") << i;
      // An instruction id is expected just where v4 meets a text that is not empty. For the empty
      // corpus text the step is still recorded, but without an id.
      if (std::string(version) == "v4" && !corpus[i].empty()) {
        EXPECT_EQ(got["steps"][i][1].get<std::string>(), corpus[i]) << i;
      } else {
        EXPECT_TRUE(got["steps"][i][1].is_null()) << i;  // v3 steps and empty ids carry none
      }
      EXPECT_EQ(k["chrome_options"][i].get<std::string>(), corpus[i]) << i;
      EXPECT_EQ(k["uploaded_files"][i].get<std::string>(), corpus[i]) << i;
      EXPECT_EQ(k["custom_headers"][corpus[i]].get<std::string>(), corpus[i]) << i;
      if (corpus[i].empty()) {
        // A variable without a name is skipped.
        EXPECT_FALSE(k["variables"].contains(corpus[i])) << i;
        EXPECT_FALSE(k["test_params"].contains(corpus[i])) << i;
      } else {
        EXPECT_EQ(k["variables"][corpus[i]].get<std::string>(), corpus[i]) << i;
        EXPECT_EQ(k["test_params"][corpus[i]].get<std::string>(), corpus[i]) << i;
      }
      // Global variables are passed on as a list of records, so the one with an empty name stays
      // in place and the index still matches the corpus. Variables and test parameters, by
      // contrast, become a dictionary keyed by name.
      EXPECT_EQ(k["global_variables"][i]["name"].get<std::string>(), corpus[i]) << i;
    }
    EXPECT_EQ(k["name"].get<std::string>(), joined);
    EXPECT_EQ(k["build"].get<std::string>(), o.build_id);
    EXPECT_EQ(k["tc_id"].get<std::string>(), o.tc_id);
    EXPECT_EQ(k["timezone"].get<std::string>(), o.timezone);
    // Just the v3 call has these keywords; v4 drops the options, so reading them there would find
    // nothing.
    if (std::string(version) == "v3") {
      EXPECT_EQ(k["vantor_url"].get<std::string>(), o.vantor_url);
      EXPECT_EQ(k["code_export_id"].get<std::string>(), o.code_export_id);
      EXPECT_EQ(k["commit_id"].get<std::string>(), o.commit_id);
      EXPECT_EQ(k["test_id"].get<std::string>(), o.test_id);
      EXPECT_EQ(k["org_id"].get<std::string>(), o.org_id);
      EXPECT_EQ(k["session_id"].get<std::string>(), o.session_id);
    }
  }
}

}  // namespace
}  // namespace binding_core_test
