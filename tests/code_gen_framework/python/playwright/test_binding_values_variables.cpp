// Test-level variables, variable reads and file uploads as the binding
// generator writes them.

#include "tests/code_gen_framework/python/playwright/test_binding_values_harness.hpp"

#include <functional>

namespace binding_values_test {
namespace {

using code_gen_framework::python::playwright::UnsafeNameError;

// Without a condition the optional stays empty and the value alone decides the stored text. With
// one, an ordinary value such as the expression 0 gives way to the computed condition.
ast::TestLevelVariableNode stored(std::string name, ast::Node value,
                                  std::optional<std::string> condition = std::nullopt) {
  ast::TestLevelVariableNode v;
  v.name = std::move(name);
  v.value = std::move(value);
  v.condition_expression = std::move(condition);
  return v;
}

// The variable name is fixed at x because the emitted template comes from the default value: a
// default of "{{y}}" gives var('{{y}}'), with no trace of x. One pair of enclosing double quotes
// is removed, so "a"b" becomes a"b and "" becomes empty, but a lone double quote has no partner
// and is kept. A missing default turns into the text None, and the number 5 into '5'.
ast::ResolveVariableNode resolve(ast::Value default_value) {
  ast::ResolveVariableNode r;
  r.variable_name = "x";
  r.default_value = std::move(default_value);
  return r;
}

// An empty Value stands for "not given", so upload({}) carries no path at all. A non-empty
// file_path wins over file_paths; an empty one falls through to the list, which is written as a
// Python list even when it holds a single entry. The selector is left unset, which keeps both
// generations on the element form.
ast::SetInputFilesNode upload(ast::Value file_path, ast::Value file_paths = {}, bool downloads = false) {
  ast::SetInputFilesNode u;
  u.file_path = std::move(file_path);
  u.file_paths = std::move(file_paths);
  u.resolve_downloads_path = downloads;
  return u;
}

ast::SetInputFilesNode located_upload(std::string description, std::string path) {
  ast::SetInputFilesNode u = upload(std::move(path));
  // What counts is that the selector is set, not what it holds: with an empty list v3 already
  // locates the field by its description, whereas a description without a selector still goes
  // through the element.
  u.selector = std::vector<ast::Selector>{};
  u.description = std::move(description);
  return u;
}

// One row of the golden table. The emit function hides which node type and which emitter a row
// uses, so variables, variable reads and uploads can share one table and one test body. The
// generator is passed in because the test builds it from the row's version and export_mode.
struct TextCase {
  const char* name;
  std::string version;
  bool export_mode;
  std::function<std::string(PlaywrightBindingGenerator&)> emit;
  std::string expected;
};

// The name becomes part of the GoogleTest test name, so it has to be unique within its table and
// made of letters, digits and underscores.
std::string case_name(const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; }

// ---------------------------------------------------------------------------
// Fixed forms: the value expression, the name literal and the call around it.

std::vector<TextCase> fixed_cases() {
  // Each of these three helpers moves its node into the closure it returns, so a row owns its node
  // and stays usable after fixed_cases has returned.
  auto tlv = [](ast::TestLevelVariableNode v) {
    return [v = std::move(v)](PlaywrightBindingGenerator& g) { return g._generate_test_level_variable(v); };
  };
  auto res = [](ast::ResolveVariableNode r) {
    return [r = std::move(r)](PlaywrightBindingGenerator& g) { return g._generate_resolve_variable(r); };
  };
  auto up = [](ast::SetInputFilesNode u) {
    return [u = std::move(u)](PlaywrightBindingGenerator& g) { return g._generate_set_input_files(u); };
  };
  ast::GetTitleNode title;
  // Both fields are filled only to show that they leave no mark: the stored value is still await
  // page.title().
  title.output_variable = "ignored";
  title.code_js = "return document.title.trim()";
  ast::SetInputFilesNode custom_element = upload("report.csv");
  // The variable replaces the default name element in both emitted lines, the capture call and the
  // upload itself.
  custom_element.element_variable = "file_input_3";
  ast::SetInputFilesNode v3_unlocated = upload("a.txt");
  v3_unlocated.description = "Upload";
  return {
      {"url_read", "v4", false, tlv(stored("current", ast::GetUrlNode{"out", "return 1"})),
       "set_var('current', page.url)"},
      {"title_read_ignores_its_fields", "v4", false, tlv(stored("t", title)), "set_var('t', await page.title())"},
      {"window_count", "v4", false, tlv(stored("n", ast::GetWindowCountNode{"w"})),
       "set_var('n', len(page.context.pages))"},
      {"number_v4", "v4", false, tlv(stored("count", expr("42"))), "set_var('count', 42)"},
      {"number_v3", "v3", false, tlv(stored("count", expr("42"))), "set_var('count', 42)"},
      {"name_with_single_quote", "v4", false, tlv(stored("it's", ast::GetUrlNode{})),
       "set_var(\"it's\", page.url)"},
      {"variable_reference_value", "v4", false, tlv(stored("copy", ast::VariableReferenceNode{"x", "{{x}}"})),
       "set_var('copy', var('{{x}}'))"},
      {"astral_json_literal_kept_by_v4", "v4", false, tlv(stored("e", expr("\"\\ud83d\\ude00\""))),
       "set_var('e', \"\\ud83d\\ude00\")"},
      {"astral_json_literal_recombined_by_v3", "v3", false, tlv(stored("e", expr("\"\\ud83d\\ude00\""))),
       "set_var('e', '\\U0001f600')"},
      {"bmp_json_literal_kept_by_v3", "v3", false, tlv(stored("e", expr("\"caf\\u00e9\""))),
       "set_var('e', \"caf\\u00e9\")"},

      {"quoted_template_loses_its_quotes", "v4", false, res(resolve("\"{{x}}\"")), "var('{{x}}')"},
      {"bare_template", "v4", false, res(resolve("{{x}}")), "var('{{x}}')"},
      {"one_double_quote_is_kept", "v4", false, res(resolve("\"")), "var('\"')"},
      {"two_double_quotes_leave_nothing", "v4", false, res(resolve("\"\"")), "var('')"},
      {"inner_quotes_stay", "v4", false, res(resolve("\"a\"b\"")), "var('a\"b')"},
      {"no_default_is_the_text_none", "v4", false, res(resolve(ast::Value())), "var('None')"},
      {"number_default", "v4", false, res(resolve(5)), "var('5')"},
      {"default_in_an_expression_node", "v4", false, res(resolve(expr("\"{{y}}\""))), "var('{{y}}')"},
      {"template_with_single_quote", "v4", false, res(resolve("{{it's}}")), "var(\"{{it's}}\")"},

      {"element_form", "v4", false, up(upload("x.pdf")),
       "await capture_visual_context(element)\nawait element.set_input_files('x.pdf')"},
      {"element_form_in_export_starts_empty", "v4", true, up(upload("x.pdf")),
       "\nawait element.set_input_files('x.pdf')"},
      {"element_variable_of_the_find", "v4", false, up(custom_element),
       "await capture_visual_context(file_input_3)\nawait file_input_3.set_input_files('report.csv')"},
      {"downloads_list", "v4", false, up(upload({}, ast::ValueList{"a.txt", "b.txt"}, true)),
       "await capture_visual_context(element)\nawait element.set_input_files("
       "[ondrel.downloads_path('a.txt'), ondrel.downloads_path('b.txt')])"},
      {"empty_path_falls_to_the_list", "v4", false, up(upload("", ast::ValueList{"only.txt"})),
       "await capture_visual_context(element)\nawait element.set_input_files(['only.txt'])"},
      {"path_wins_over_list", "v4", false, up(upload("one.txt", ast::ValueList{"two.txt"})),
       "await capture_visual_context(element)\nawait element.set_input_files('one.txt')"},
      {"expression_path_downloads", "v4", false, up(upload(expr("name_1 + '.csv'"), {}, true)),
       "await capture_visual_context(element)\nawait element.set_input_files(ondrel.downloads_path(name_1 + '.csv'))"},
      {"variable_path", "v4", false, up(upload(ast::VariableReferenceNode{"f", "{{file}}"})),
       "await capture_visual_context(element)\nawait element.set_input_files(var('{{file}}'))"},
      {"v3_located_by_description", "v3", false, up(located_upload("Upload the user's CV", "cv.pdf")),
       "await ondrel.locator(page, description='Upload the user\\'s CV').set_input_files('cv.pdf')"},
      {"v3_located_in_export_too", "v3", true, up(located_upload("CV", "cv.pdf")),
       "await ondrel.locator(page, description='CV').set_input_files('cv.pdf')"},
      {"v3_without_selector_uses_the_element", "v3", false, up(v3_unlocated),
       "await capture_visual_context(element)\nawait element.set_input_files('a.txt')"},
      {"v4_ignores_the_selector", "v4", false, up(located_upload("CV", "cv.pdf")),
       "await capture_visual_context(element)\nawait element.set_input_files('cv.pdf')"},
  };
}

class FixedForms : public ::testing::TestWithParam<TextCase> {};

TEST_P(FixedForms, EmitsTheGoldenText) {
  // A new generator for each row keeps anything one emitter leaves behind in it from reaching the
  // next row.
  PlaywrightBindingGenerator g = binding(GetParam().version, GetParam().export_mode);
  EXPECT_EQ(GetParam().emit(g), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Values, FixedForms, ::testing::ValuesIn(fixed_cases()), case_name);

// The expected texts are compiled here, not freshly generated ones; since EmitsTheGoldenText ties
// the generator to the same texts, the two tests together cover the emitted code. The instantiated
// tests run under Values/FixedForms, so this plain test forms a suite of its own.
TEST(FixedForms, EveryTextCompilesAsAStatement) {
  std::vector<std::string> texts;
  for (const TextCase& c : fixed_cases()) texts.push_back(c.expected);
  const std::vector<std::string> errors = codegen_test::compile_errors(texts);
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(errors[i], "") << texts[i];
}

// ---------------------------------------------------------------------------
// A stored value of a service kind is the text of that kind's own emitter,
// inside set_var; the recorded condition is used only for the other kinds.

struct RoutedCase {
  const char* name;
  ast::Node value;
  // Set in two rows: the vision query, where it must have no effect, and the plain expression,
  // where it must replace the value.
  std::optional<std::string> condition;
  // Produces the text expected inside set_var. It receives the value and also the whole node,
  // because the condition emitter reads its input from the node while the service emitters need
  // only the value.
  std::function<std::string(PlaywrightBindingGenerator&, const ast::Node&, const ast::TestLevelVariableNode&)> emitter;
  // Placed last with a default so that rows can leave it out; only the cookie row asks for v3.
  std::string version = "v4";
};

// Adapts a service emitter to the signature of RoutedCase::emitter. The method type is a template
// parameter because the member pointers may differ in type; the node argument is ignored, so a
// recorded condition cannot influence the expected text.
template <class Method>
auto through(Method method) {
  return [method](PlaywrightBindingGenerator& g, const ast::Node& value, const ast::TestLevelVariableNode&) {
    return (g.*method)(value);
  };
}

std::vector<RoutedCase> routed_cases() {
  using G = PlaywrightBindingGenerator;
  // This value is paired with a condition in its row, which proves the order of the choice: the
  // service kind is recognised before the condition is looked at, so {{a}} + 1 must not turn up in
  // the result.
  ast::VisionQueryNode vision{expr("'the total'"), expr("'number'")};
  return {
      {"javascript", ast::JavaScriptNode{expr("\"return 1\"")}, std::nullopt, through(&G::_generate_javascript)},
      {"mathmatic", ast::MathmaticNode{}, std::nullopt, through(&G::_generate_mathmatic)},
      {"api", ast::ApiNode{}, std::nullopt, through(&G::_generate_api)},
      {"vision_query_even_with_a_condition", vision, "{{a}} + 1", through(&G::_generate_vision_query)},
      {"textual_analyzer", ast::TextualAnalyzerQueryNode{}, std::nullopt, through(&G::_generate_textual_analyzer)},
      {"textual_query", ast::TextualQueryNode{expr("'price'"), expr("'str'")}, std::nullopt,
       through(&G::_generate_textual_query)},
      {"db_query", ast::DbQueryNode{expr("\"U0VMRUNU\"")}, std::nullopt, through(&G::_generate_db_query)},
      {"network_query", ast::NetworkQueryNode{"GET", "/api"}, std::nullopt, through(&G::_generate_network_query)},
      {"devtools_network", ast::DevToolsNetworkQueryNode{"q"}, std::nullopt,
       through(&G::_generate_devtools_network_query)},
      {"api_calls", ast::ApiCallsQueryNode{"q"}, std::nullopt, through(&G::_generate_api_calls_query)},
      {"devtools_console", ast::DevToolsConsoleQueryNode{"q"}, std::nullopt,
       through(&G::_generate_devtools_console_query)},
      {"get_cookies", ast::GetCookiesNode{"default", {}, "name"}, std::nullopt, through(&G::_generate_get_cookies),
       "v3"},
      {"devtools_cookies", ast::DevToolsCookiesQueryNode{"q"}, std::nullopt,
       through(&G::_generate_devtools_cookies_query)},
      {"devtools_clipboard", ast::DevToolsClipboardQueryNode{"q"}, std::nullopt,
       through(&G::_generate_devtools_clipboard_query)},
      {"devtools_storage", ast::DevToolsStorageQueryNode{"q"}, std::nullopt,
       through(&G::_generate_devtools_storage_query)},
      {"devtools_performance", ast::DevToolsPerformanceQueryNode{"q"}, std::nullopt,
       through(&G::_generate_devtools_performance_query)},
      {"condition_of_an_expression", expr("0"), "{{a}} + {{b}}",
       [](G& g, const ast::Node&, const ast::TestLevelVariableNode& node) { return g._condition_compute(node); }},
  };
}

class RoutedValues : public ::testing::TestWithParam<RoutedCase> {};

TEST_P(RoutedValues, StoreTheKindsOwnText) {
  PlaywrightBindingGenerator g = binding(GetParam().version);
  const ast::TestLevelVariableNode node = stored("v", GetParam().value, GetParam().condition);
  // The expectation comes from the generator itself, so this test checks only which emitter is
  // chosen and how its text is wrapped. A change to a service emitter's own wording does not fail
  // here. Both calls use the same generator, so an emitter must return the same text when asked
  // twice.
  const std::string inner = GetParam().emitter(g, node.value, node);
  EXPECT_EQ(g._generate_test_level_variable(node), "set_var('v', " + inner + ")");
}

INSTANTIATE_TEST_SUITE_P(Values, RoutedValues, ::testing::ValuesIn(routed_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// RoutedValues has no golden texts to compile, so the stores are generated anew, each by a
// generator of its row's version.
TEST(RoutedValues, EveryStoreCompilesAsAStatement) {
  std::vector<std::string> texts;
  for (const RoutedCase& c : routed_cases()) {
    PlaywrightBindingGenerator g = binding(c.version);
    texts.push_back(g._generate_test_level_variable(stored("v", c.value, c.condition)));
  }
  const std::vector<std::string> errors = codegen_test::compile_errors(texts);
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(errors[i], "") << texts[i];
}

// ---------------------------------------------------------------------------
// Refusals.

TEST(Uploads, WithoutAnyPathAreRefused) {
  PlaywrightBindingGenerator g = binding();
  // The three nodes cover nothing given, an empty path beside an empty list, and an empty list
  // with the downloads option on. An empty path or list counts as missing, and asking for the
  // downloads folder does not make up for it.
  for (const ast::SetInputFilesNode& node :
       {upload({}), upload("", ast::ValueList{}), upload({}, ast::ValueList{}, true)}) {
    // A try block is used instead of EXPECT_THROW because the message is compared too; ADD_FAILURE
    // is reached only if the emitter returns normally.
    try {
      g._generate_set_input_files(node);
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "SetInputFilesNode requires either file_path or file_paths");
    }
  }
}

TEST(Uploads, ElementVariableMustBeAName) {
  PlaywrightBindingGenerator g = binding();
  ast::SetInputFilesNode node = upload("a.txt");
  // The element variable is written into the code as a bare name, where no quoting can contain it,
  // so text that is more than an identifier has to be refused rather than emitted.
  node.element_variable = "element.set_input_files('/etc/passwd'); element";
  EXPECT_THROW(g._generate_set_input_files(node), UnsafeNameError);
}

// ---------------------------------------------------------------------------
// Hostile text in every text slot reads back unchanged under CPython.

TEST(HostileText, EveryTextSlotEvaluatesBack) {
  using Json = base::pytext::Json;
  // The two lists grow in step: expect_records compares them by index, so each snippet added below
  // needs exactly one expectation, itself a list of records in the order in which the calls run.
  std::vector<std::string> snippets;
  std::vector<Json> expected;
  for (const std::string& h : hostile_texts()) {
    if (h.empty()) continue;  // an empty text is no value: the tables cover it
    PlaywrightBindingGenerator v4 = binding("v4");
    PlaywrightBindingGenerator v3 = binding("v3");
    snippets.push_back(v4._generate_test_level_variable(stored(h, ast::GetUrlNode{})));
    expected.push_back(Json::array({Json::array({"set_var", h, "https://a.test/"})}));
    for (PlaywrightBindingGenerator* g : {&v4, &v3}) {
      snippets.push_back(g->_generate_test_level_variable(stored("v", ast::VariableReferenceNode{"v", h})));
      expected.push_back(Json::array({Json::array({"var", h}), Json::array({"set_var", "v", h})}));
    }
    // The added quotes are the pair that the emitter strips, so the text itself must come back
    // whole, even if it starts or ends with a quote of its own.
    snippets.push_back(v4._generate_resolve_variable(resolve("\"" + h + "\"")));
    expected.push_back(Json::array({Json::array({"var", h})}));
    snippets.push_back(v4._generate_set_input_files(upload(h)));
    expected.push_back(Json::array({Json::array({"files", h})}));
    snippets.push_back(v4._generate_set_input_files(upload({}, ast::ValueList{h, "b.txt"}, true)));
    expected.push_back(Json::array({Json::array({"downloads_path", h}), Json::array({"downloads_path", "b.txt"}),
                                    Json::array({"files", Json::array({h, "b.txt"})})}));
    // Only v3 writes the description into the upload, so this slot is tested in that generation
    // alone.
    snippets.push_back(v3._generate_set_input_files(located_upload(h, "f.txt")));
    expected.push_back(Json::array({Json::array({"locator", h}), Json::array({"files", "f.txt"})}));
  }
  expect_records(snippets, expected);
}

}  // namespace
}  // namespace binding_values_test
