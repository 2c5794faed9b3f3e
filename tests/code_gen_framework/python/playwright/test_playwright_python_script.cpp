// Whole scripts: their layout, the version they are rendered for, the import
// head, and the runtime helpers pasted from template files.

#include "code_gen_framework/python/playwright/constants.hpp"
#include "tests/code_gen_framework/python/playwright/test_playwright_python_harness.hpp"

#include "code_gen_framework/python/logger.hpp"
#include "code_gen_framework/python/playwright/click_drag.hpp"

#include <filesystem>

namespace pwgen_test {
namespace {

namespace cg = code_gen_framework::python::playwright;

// Renders whole scripts from the fixture templates and compares them with a layout put together
// here by hand, then covers what rendering rests on: version choice, the import head, template
// reading and the variable tables. generate() resets the run state and takes the version from the
// program, so tests that call a single emitter instead have to set up the state that emitter
// reads. Where equal text would not show that the result is valid Python, it is also compiled or
// run under CPython.
std::string helper(const std::string& name) { return read_file(fixture_dir() + "/" + name); }

// The layout of a self-contained script, written out in the documented order.
std::string expected_script(bool inline_helpers, bool vision, const std::string& body) {
  // Items are joined with single newlines, so an item can be one line or a whole template. The two
  // empty items after the imports become two blank lines.
  std::vector<std::string> items{"from playwright.async_api import async_playwright, Page, Locator, expect",
                                 "import asyncio", "import time"};
  // Without inlining, the script imports its runtime helpers, and the five templates added under
  // inline_helpers further down are left out.
  if (!inline_helpers) items.emplace_back("from helpers import executeAPI, executeJS, executeDB");
  items.emplace_back();
  items.emplace_back();
  // The order counts, since the script is compared as one string. The logger and the click-drag
  // helper are constants built into the program; the others come from template files.
  std::vector<std::string> texts{helper("ruvo_server_config.py"),   std::string(code_gen_framework::python::kLoggerSource),
                                 helper("driver.py"),               helper("vision_query.py"),
                                 helper("textual_query.py"),        helper("resolve_variable.py"),
                                 helper("vision_wait.py"),          helper("check_until_condition.py"),
                                 helper("vision_action.py"),        helper("switch_tab.py"),
                                 std::string(cg::CLICK_DRAG_HELPER)};
  // The coordinates helper goes in the middle, after click-drag and before the assertion helpers,
  // not at the end.
  if (vision) texts.push_back(helper("vision_coordinates.py"));
  for (const char* f : {"verify_assertion.py", "evaluate_branch.py", "pellan_cli.py"}) texts.push_back(helper(f));
  if (inline_helpers) {
    for (const char* f : {"execute_js.py", "execute_api.py", "execute_db.py", "network_query.py", "network_assertion.py"}) {
      texts.push_back(helper(f));
    }
  }
  // The empty item after each text makes the gap depend on how the text ends: with a final newline
  // there are two blank lines before the next helper, without one there is a single blank line.
  for (std::string& t : texts) {
    items.push_back(std::move(t));
    items.emplace_back();
  }
  items.emplace_back("async def run_test():");
  items.emplace_back("    # Setup");
  // The joined text ends right after "# Setup" with no newline, so a body has to begin with its
  // own.
  std::string out = join_lines(items);
  return out + body;
}

// The three waits differ, 1, 2 and 3, so their order shows both in the text and in the recorded
// calls. Only the main step has a description.
ast::ProgramNode wait_program(std::string version) {
  ast::ProgramNode p;
  p.pellan_version = std::move(version);
  p.setup = block({stmt(ast::WaitNode{1})});
  p.main = block({stmt(ast::WaitNode{2}, "Wait a bit")});
  p.teardown = block({stmt(ast::WaitNode{3})});
  return p;
}

// A description adds a comment line and a log call ahead of its step. Main follows setup directly,
// while a blank line comes before teardown.
const char* kWaitBody =
    "\n    await get_page('default').wait_for_timeout(1)"
    "\n    # Wait a bit"
    "\n    log.info('Wait a bit')"
    "\n    await get_page('default').wait_for_timeout(2)"
    "\n"
    "\n    await get_page('default').wait_for_timeout(3)";

struct LayoutCase {
  const char* name;
  bool inline_helpers;
  bool vision;
};

class ScriptLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ScriptLayout, HelpersInOrderThenSetupMainAndTeardown) {
  auto g = fixture_generator();
  GenerateOptions o;
  o.inline_helpers = GetParam().inline_helpers;
  o.use_vision_api = GetParam().vision;
  // All rows render the same program, so a difference between them can only come from the two
  // options.
  const std::string script = g.generate(wait_program("v4"), o);
  EXPECT_EQ(script, expected_script(GetParam().inline_helpers, GetParam().vision, kWaitBody));
}

INSTANTIATE_TEST_SUITE_P(Cases, ScriptLayout,
                         ::testing::Values(LayoutCase{"inline", true, false}, LayoutCase{"side_module", false, false},
                                           LayoutCase{"vision", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Called without options, which also pins the defaults: helpers inlined and vision off.
TEST(Script, EmptyProgramEndsWithTheSetupCommentAndBlankBody) {
  auto g = fixture_generator();
  EXPECT_EQ(g.generate(ast::ProgramNode{}), expected_script(true, false, "\n"));
}

TEST(Script, RunsUnderCPythonWithEveryStepInOrder) {
  auto g = fixture_generator();
  const auto result = run_script(g.generate(wait_program("v4")));
  // Must come before the lookups below, because a script that does not compile returns only an
  // "error" entry.
  ASSERT_FALSE(result.contains("error")) << result.dump();
  EXPECT_EQ(result["logged"], base::pytext::loads(R"(["Wait a bit"])"));
  // A recorded call lists the profile, the method name, the positional arguments and the keyword
  // arguments, in that order.
  EXPECT_EQ(result["calls"], base::pytext::loads(R"([["default", "wait_for_timeout", [1], {}],
      ["default", "wait_for_timeout", [2], {}], ["default", "wait_for_timeout", [3], {}]])"));
}

TEST(Script, TwoRunsOnOneGeneratorGiveTheSameText) {
  auto g = fixture_generator();
  const ast::ProgramNode p = wait_program("v3");
  const std::string first = g.generate(p);
  // Dirties the state on purpose. Waits use no numbered names and no scope, so equal text alone
  // would not prove the reset; the two checks after the second run do.
  g.variable_counter = 7;
  g.last_frame = 2;
  EXPECT_EQ(g.generate(p), first);
  EXPECT_EQ(g.variable_counter, 0);
  EXPECT_EQ(g.last_frame, -1);
}

// ---------------------------------------------------------------------------
// Version selection.

struct VersionCase {
  const char* version;
  bool v3;
};

class VersionSelection : public ::testing::TestWithParam<VersionCase> {};

// The match is exact and case-sensitive, so "V3" and an empty version both end up with v4.
// Registries are compared by address, which requires each accessor to return the same object on
// every call.
TEST_P(VersionSelection, OnlyExactlyV3SelectsTheOlderRegistry) {
  auto g = fixture_generator();
  ast::ProgramNode p;
  p.pellan_version = GetParam().version;
  // The script itself is dropped; the call is made for the registry and version it leaves on the
  // generator.
  g.generate(p);
  EXPECT_EQ(g._statement_registry, GetParam().v3 ? &cg::playwright_v3_registry() : &cg::playwright_registry());
  EXPECT_EQ(g._pellan_strategy().version(), GetParam().v3 ? "v3" : "v4");
}

INSTANTIATE_TEST_SUITE_P(Cases, VersionSelection,
                         ::testing::Values(VersionCase{"v3", true}, VersionCase{"v4", false}, VersionCase{"V3", false},
                                           VersionCase{"", false}));

TEST(Strategy, FallsBackToTheStoredVersionWithoutARun) {
  PlaywrightPythonGenerator g;
  // Nothing has been generated yet, so the strategy comes from _pellan_version, which selects v4
  // on a new generator.
  EXPECT_EQ(g._pellan_strategy().version(), "v4");
  g._pellan_version = "v3";
  // Kept as a reference, since a copy would have an address of its own and make the identity check
  // below meaningless.
  const cg::PellanVersion& held = g._pellan_strategy();
  EXPECT_EQ(held.version(), "v3");
  // The call and chain emitters keep the strategy while nested emits ask for
  // it again: a later request must not replace the one they hold.
  EXPECT_EQ(&g._pellan_strategy(), &held);
  // A changed version takes effect at the next request, so the strategy is not settled by the
  // first one.
  g._pellan_version = "v4";
  EXPECT_EQ(g._pellan_strategy().version(), "v4");
}

// The registry answers with a handler's name, not its output. Under v4 a find step shares the
// general call emitter, while v3 has a handler of its own, so a change to one leaves the other
// version untouched.
TEST(Strategy, AFindStepDispatchesPerVersion) {
  ast::FindElementNode find;
  const ast::Node node = find;
  EXPECT_EQ(cg::playwright_registry().get_handler_method_name(node), "_generate_function_call");
  EXPECT_EQ(cg::playwright_v3_registry().get_handler_method_name(node), "_generate_find_element_v3");
}

// Kinds without a row of their own come out in their text form; the
// analyzer row names an operation that only the binding generator has.
TEST(Strategy, RowlessStatementsFallBackToTheirTextForm) {
  for (const std::string version : {"v3", "v4"}) {
    PlaywrightPythonGenerator g;
    g._pellan_version = version;
    g._statement_registry = &g._pellan_strategy().statement_registry();
    std::vector<ast::Node> rowless{ast::DevToolsNetworkQueryNode{}, ast::DevToolsConsoleQueryNode{},
                                   ast::DevToolsCookiesQueryNode{}, ast::DevToolsStorageQueryNode{},
                                   ast::DevToolsPerformanceQueryNode{}};
    // Only v4 is expected to have no row for this kind, so it joins the list there alone.
    if (version == "v4") rowless.emplace_back(ast::GetCookiesNode{});
    for (const ast::Node& node : rowless) EXPECT_EQ(g._generate_statement(stmt(node)), ast::to_text(node)) << version;
    // A row whose handler this generator lacks is an error; falling back to text is reserved for
    // kinds without any row.
    EXPECT_THROW(g._generate_statement(stmt(ast::TextualAnalyzerQueryNode{})), code_gen_framework::python::MissingHandlerError);
  }
}

// ---------------------------------------------------------------------------
// Page expressions and render context.

TEST(Frame, PageExpressionsAndElementContext) {
  PlaywrightPythonGenerator g;
  EXPECT_EQ(g._page_expr("p2"), "get_page('p2')");
  EXPECT_EQ(g._page_expr(), "get_page('default')");
  // An empty profile is passed on as it is and not replaced by 'default'; the default applies only
  // when the argument is left out.
  EXPECT_EQ(g._page_expr(""), "get_page('')");
  // A profile id is data, never code.
  EXPECT_EQ(g._page_expr("a')+x('"), "get_page(\"a')+x('\")");
  EXPECT_EQ(g._get_element_context(), "get_page('default')");
  g.last_frame = 0;
  // Once a scope is open it wins over the profile argument, since the frame already belongs to a
  // page.
  EXPECT_EQ(g._get_element_context("p2"), "frame_0");
  // The counter advances before it is returned, so fresh names start at 1, whereas frame names
  // read it first and start at 0.
  EXPECT_EQ(g._get_new_variable_counter(), 1);
  EXPECT_EQ(g._get_new_variable_counter(), 2);
}

TEST(Frame, RenderContextFollowsTheExportFlag) {
  PlaywrightPythonGenerator g;
  EXPECT_EQ(g._ctx().mode, "binding");
  // The context carries the name of the page function, not a finished call such as
  // get_page('default').
  EXPECT_EQ(g._ctx().page_expr, "get_page");
  g._export = true;
  g._use_vision_api = true;
  EXPECT_EQ(g._ctx().mode, "export");
  EXPECT_TRUE(g._ctx().use_vision_api);
  // Vision use is an option of one run and is cleared here, unlike the export flag, which is a
  // setting of the generator itself.
  g._reset_state();
  EXPECT_TRUE(g._export);  // export survives resets
  EXPECT_FALSE(g._use_vision_api);
}

// ---------------------------------------------------------------------------
// Imports.

struct ImportCase {
  const char* name;
  const char* version;
  // Filled as module, names, alias. The alias matters only when the list of names is empty.
  ast::ImportNode node;
  std::vector<std::string> extra;  // lines after the three defaults
};

class Imports : public ::testing::TestWithParam<ImportCase> {};

TEST_P(Imports, LinesAfterTheDefaults) {
  PlaywrightPythonGenerator g;
  g._pellan_version = GetParam().version;
  std::vector<std::string> expected(cg::DEFAULT_IMPORTS.begin(), cg::DEFAULT_IMPORTS.end());
  expected.insert(expected.end(), GetParam().extra.begin(), GetParam().extra.end());
  EXPECT_EQ(g._generate_imports({GetParam().node}), expected);
}

// An empty alias counts as none, and a name may carry its own "as" part. A repeat of a default
// import is still written out, so this step does not remove duplicates. Under v3 the driver module
// disappears both with names and without them; under v4 it stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, Imports,
    ::testing::Values(
        ImportCase{"names_win_over_alias", "v4", {"x", {"a", "b"}, "y"}, {"from x import a, b"}},
        ImportCase{"alias", "v4", {"x", {}, "y"}, {"import x as y"}},
        ImportCase{"no_alias", "v4", {"x", {}, std::nullopt}, {"import x"}},
        ImportCase{"empty_alias", "v4", {"x", {}, ""}, {"import x"}},
        ImportCase{"dotted_and_local_names", "v4", {"os.path", {"join as j"}, std::nullopt}, {"from os.path import join as j"}},
        ImportCase{"repeat_of_a_default", "v4", {"time", {}, std::nullopt}, {"import time"}},
        ImportCase{"driver_blocked_in_v3", "v3", {"corvenna_playwright_driver", {"visaro_snapshot"}, std::nullopt}, {}},
        ImportCase{"driver_blocked_in_v3_bare", "v3", {"corvenna_playwright_driver", {}, std::nullopt}, {}},
        ImportCase{"driver_kept_in_v4", "v4", {"corvenna_playwright_driver", {}, std::nullopt},
                   {"import corvenna_playwright_driver"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Imports, NoImportNodesGiveTheDefaults) {
  PlaywrightPythonGenerator g;
  EXPECT_EQ(g._generate_imports({}), std::vector<std::string>(cg::DEFAULT_IMPORTS.begin(), cg::DEFAULT_IMPORTS.end()));
}

TEST(Imports, NamesThatAreNotDottedIdentifiersAreRefused) {
  PlaywrightPythonGenerator g;
  // Import lines are written unquoted, so each part must be an identifier, dotted only in the
  // module. The rows break one place each: a statement after the module, a line break in a name, a
  // statement in the alias, a dotted local name, a trailing dot, a leading digit and an empty
  // module.
  const std::vector<ast::ImportNode> bad{
      {"os; import shutil", {}, std::nullopt}, {"x", {"a\nimport y"}, std::nullopt}, {"x", {}, "y; z"},
      {"x", {"a as b.c"}, std::nullopt},       {"x.", {}, std::nullopt},              {"1x", {}, std::nullopt},
      {"", {}, std::nullopt},
  };
  for (const ast::ImportNode& node : bad) {
    EXPECT_THROW(g._generate_imports({node}), cg::UnsafeNameError) << node.module;
  }
}

TEST(Constants, KeyTableRows) {
  // Three spellings lead to the same key name. The result is a pointer and is null for a missing
  // row, so only rows known to exist are dereferenced.
  for (const char* k : {"Keys.ENTER", "ENTER", "RETURN"}) EXPECT_EQ(*cg::lookup(cg::KEY_MAPPINGS, k), "Enter") << k;
  // The prefixed and the bare spelling are separate rows: END is found, Keys.END is not, and the
  // lookup does not strip the prefix to try again.
  EXPECT_EQ(cg::lookup(cg::KEY_MAPPINGS, "Keys.END"), nullptr);
  EXPECT_EQ(*cg::lookup(cg::KEY_MAPPINGS, "END"), "End");
  EXPECT_TRUE(cg::is_async_method("visionAction"));
  EXPECT_FALSE(cg::is_async_method("is_visible"));
}

// ---------------------------------------------------------------------------
// Template reading.

class Templates : public ::testing::Test {
 protected:
  // Gives each test its own copy, in a folder named after it, so it can delete or rewrite
  // templates without touching the shared fixtures. Removing the folder first clears what an
  // interrupted run left behind.
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("pwgen_templates_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir_);
    // Creates the folder and copies the files directly in it; subfolders would need the recursive
    // option.
    std::filesystem::copy(fixture_dir(), dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Binary mode keeps line ends exactly as given, which the line-end test depends on. The
  // temporary stream closes at the end of the statement, so the text is on disk before the next
  // read.
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name, std::ios::binary) << text; }
  PlaywrightPythonGenerator generator() {
    PlaywrightPythonGenerator g;
    g.set_template_dir(dir_.string());
    return g;
  }
  std::filesystem::path dir_;
};

// Even an empty program pastes this helper, so a missing file stops the run instead of yielding a
// script without it. The message is expected to hold the file name in double quotes.
TEST_F(Templates, AMissingTemplateFailsNamingTheFile) {
  std::filesystem::remove(dir_ / "switch_tab.py");
  auto g = generator();
  try {
    g.generate(ast::ProgramNode{});
    FAIL() << "no error";
  } catch (const cg::TemplateFileError& e) {
    EXPECT_NE(std::string(e.what()).find("\"switch_tab.py\""), std::string::npos) << e.what();
  }
}

// network_assertion.py is one of the five inline-only helpers. The same generator first succeeds
// and then throws, so a missing file is noticed only when the options ask for it.
TEST_F(Templates, SideModuleTemplatesAreReadOnlyWhenInline) {
  std::filesystem::remove(dir_ / "network_assertion.py");
  auto g = generator();
  GenerateOptions o;
  o.inline_helpers = false;
  EXPECT_NO_THROW(g.generate(ast::ProgramNode{}, o));
  o.inline_helpers = true;
  EXPECT_THROW(g.generate(ast::ProgramNode{}, o), cg::TemplateFileError);
}

TEST_F(Templates, LineEndsAreNormalisedAndNothingIsCached) {
  write("driver.py", "a\r\nb\rc\n\n");
  auto g = generator();
  // Both "\r\n" and a lone "\r" become "\n", and the newlines at the end are kept, so the text is
  // normalised but not trimmed.
  EXPECT_EQ(g._read_helper_file("driver.py"), "a\nb\nc\n\n");
  write("driver.py", "d");
  // Reads driver.py again, through another method, and sees the new text, so an edited template
  // takes effect without a new generator.
  EXPECT_EQ(g._get_page_function(), "d");
  EXPECT_EQ(g.get_proxy_file_contents(),
            (std::map<std::string, std::string>{{"relay_proxy.py", "class PlaywrightRelayProxy:\n    pass\n"}}));
}

TEST_F(Templates, SideModuleHoistsModuleImportsOnceAndKeepsFunctionImports) {
  // This import of json is repeated in the next file, and os appears in two later ones.
  // Module-level imports are gathered from all files, written once each and sorted as text, which
  // puts "from a import b" first.
  write("execute_js.py", "import json\nfrom a import b\n\n\nasync def executeJS(page, code):\n    return 1\n");
  // The import of signer sits inside a function's try block and has to stay there: moved to the
  // top, a missing package would stop the whole module from loading instead of leaving signer as
  // None.
  write("execute_api.py",
        "import json\nimport os\n\nasync def executeAPI(method, url):\n    try:\n        import signer\n"
        "    except ImportError:\n        signer = None\n    return signer\n");
  // An empty helper file is accepted and adds no code to the merged module.
  write("execute_db.py", "");
  write("network_query.py", "\n\nasync def networkQuery():\n    pass");
  write("network_assertion.py", "import os\ndef evaluateNetworkAssertion(t, v):\n    return True\n");
  auto g = generator();
  const std::string expected =
      "from a import b\nimport json\nimport os\n\n\n"
      "async def executeJS(page, code):\n    return 1\n\n\n"
      "async def executeAPI(method, url):\n    try:\n        import signer\n    except ImportError:\n"
      "        signer = None\n    return signer\n\n\n"
      "\n\n"
      "async def networkQuery():\n    pass\n\n"
      "def evaluateNetworkAssertion(t, v):\n    return True\n\n\n" +
      std::string(base::pytext::strip(cg::CLICK_DRAG_HELPER));
  const std::string content = g.get_helper_file_content();
  EXPECT_EQ(content, expected);
  // Compiles without running, so the made-up module "a" need not exist; it shows that the merged
  // pieces still form one valid module.
  const std::string check = codegen_test::run_python(
      "import json, sys\nsrc = json.load(open(sys.argv[1]))['src']\ncompile(src, 'helpers.py', 'exec')\nprint('ok')\n",
      nlohmann::ordered_json{{"src", content}}.dump());
  EXPECT_EQ(check, "ok\n");
}

// ---------------------------------------------------------------------------
// Variable tables.

TEST(VariableDicts, NoRecordsGiveEmptyTables) {
  PlaywrightPythonGenerator g;
  // Without records the first two tables are empty objects, but the globals are an empty list,
  // because they keep their records as they are instead of being keyed by name.
  EXPECT_EQ(g._generate_variable_dicts(),
            (std::vector<std::string>{"user_variables = json.loads('{}')", "test_params = json.loads('{}')",
                                      "global_variables = json.loads('[]')"}));
}

TEST(VariableDicts, LaterNamesReplaceEarlierOnesAndNamelessRecordsAreSkipped) {
  PlaywrightPythonGenerator g;
  // Traced through: a is "1", the record without a name and the one with an empty name are
  // dropped, b has no value and becomes "", and the last record sets a to "2". The name a keeps
  // its first position, so the result is {"a": "2", "b": ""}.
  const ast::ValueList vars{ast::ValueMap{{"name", "a"}, {"value", "1"}}, ast::ValueMap{{"value", "x"}},
                            ast::ValueMap{{"name", ""}, {"value", "y"}}, ast::ValueMap{{"name", "b"}},
                            ast::ValueMap{{"name", "a"}, {"value", "2"}}};
  const ast::ValueList quote{ast::ValueMap{{"name", "a"}, {"value", "it's"}}};
  const ast::ValueList globals{ast::ValueMap{{"k", "v"}}};
  const auto lines = g._generate_variable_dicts(vars, quote, globals);
  EXPECT_EQ(lines[0], "user_variables = json.loads('{\"a\": \"2\", \"b\": \"\"}')");
  // The JSON text holds double quotes and, here, a single quote too, so the Python literal stays
  // single-quoted and escapes the inner one.
  EXPECT_EQ(lines[1], "test_params = json.loads('{\"a\": \"it\\'s\"}')");
  EXPECT_EQ(lines[2], "global_variables = json.loads('[{\"k\": \"v\"}]')");
  const auto escaped = g._generate_variable_dicts(
      ast::ValueList{ast::ValueMap{{"name", "a"}, {"value", "say \"hi\" \xc3\xa9"}}});
  EXPECT_EQ(escaped[0], "user_variables = json.loads('{\"a\": \"say \\\\\"hi\\\\\" \\\\u00e9\"}')");
}

TEST(VariableDicts, HostileValuesLoadBackUnderCPython) {
  PlaywrightPythonGenerator g;
  const std::vector<std::string>& corpus = hostile_texts();
  ast::ValueList records;
  base::pytext::Json expected = base::pytext::Json::object();
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    // The index keeps the names distinct and non-empty. The empty text at the end of the corpus
    // would otherwise be a nameless record and be skipped; here it becomes "19".
    const std::string name = corpus[i] + std::to_string(i);
    records.push_back(ast::ValueMap{{"name", name}, {"value", corpus[i]}});
    expected[name] = corpus[i];
  }
  // The same records fill both tables, so one run checks the two of them against one expectation.
  const auto lines = g._generate_variable_dicts(records, records);
  // The table lines call json.loads themselves, so the import has to come before them.
  const std::string src = "import json\n" + join_lines(lines) + "\nprint(json.dumps([user_variables, test_params]))\n";
  const std::string path = codegen_test::temp_file_with(src, ".py");
  const std::string out = codegen_test::run_python(
      "import sys, json, runpy\nrunpy.run_path(json.load(open(sys.argv[1]))['p'])\n",
      nlohmann::ordered_json{{"p", path}}.dump());
  std::remove(path.c_str());
  const auto got = base::pytext::loads(out);
  EXPECT_EQ(got[0], expected);
  EXPECT_EQ(got[1], expected);
}

}  // namespace
}  // namespace pwgen_test
