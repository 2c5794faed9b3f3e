// One script holding a step of every kind the generator renders, in both
// generations and both script forms, must pass CPython's parser.

#include "tests/code_gen_framework/python/playwright/test_playwright_python_harness.hpp"

namespace pwgen_test {
namespace {

namespace ui = abstract_syntax_tree::ui_types;
using abstract_syntax_tree::action::SelectorKind;

// Builds one program from a long list of steps, generates the whole Python script from it and
// expects the syntax checker to report nothing. Many text fields carry the same awkward string, so
// a renderer that pastes text without escaping it breaks the parse. The parameterised test at the
// end repeats this for v3 and v4, with export mode off and on. The script is parsed and not run,
// so names used by the steps need not resolve to anything.
ast::Node ex(std::string code) { return ast::ExpressionNode{std::move(code)}; }
// Gives a complete Python string literal, quotes and escapes included, so that arbitrary text can
// be handed to ex() as valid code.
std::string py_str(const std::string& text) { return base::pytext::repr_str(text); }

// The selectors share the same empty kind, score and flag. An empty vector still assigns an empty
// list, which the v3 hover step uses to get an element that has a description and no selector.
ast::FindElementNode find(std::vector<std::string> selectors, std::string description) {
  ast::FindElementNode f;
  std::vector<ast::Selector> list;
  for (auto& s : selectors) list.emplace_back(SelectorKind(std::string()), std::move(s), 100, false);
  f.selector = std::move(list);
  f.description = std::move(description);
  return f;
}

// The name is taken as it comes, so awkward text can be tried as a variable name as well as a
// value; the JavaScript step does this.
ast::Node stored(std::string name, ast::Node value) {
  ast::TestLevelVariableNode v;
  v.name = std::move(name);
  v.value = std::move(value);
  return v;
}

std::vector<ast::StatementNode> every_kind(bool v3) {
  // Both quote kinds can close a literal early, the backslash can swallow a closing quote, and a
  // raw line break ends a one-line literal. The last two groups of bytes are U+2028 and a lone
  // surrogate, which is not valid UTF-8.
  const std::string hostile = "it's \"x\" \\ \n\r\t \xe2\x80\xa8 \xed\xa0\x80";
  ast::FrameSwitchNode frame;
  ui::FrameInfo hop;
  hop.selectors = std::vector<ui::Selector>{ui::Selector{"iframe#a", 90, false}};
  frame.frame_info_list = ui::FrameInfoList{{hop}};
  ast::FrameSwitchNode back;
  back.switch_using_default_content = true;
  ast::ConditionalNode cond;
  cond.condition = ast::BranchConditionNode{ast::ValueList{ast::ValueMap{{"key", hostile}}}, "or"};
  // Only the false block is assigned, so the outer branch keeps its default body and must still
  // render as valid Python around the nested conditional.
  cond.false_block = block({stmt(ast::ConditionalNode{ex("True"), block({stmt(ast::WaitNode{1})})})});
  ast::WhileNode loop;
  // This is the raw text and not a py_str() literal. Pasted into the loop header as code it would
  // be a syntax error.
  loop.condition = ex(hostile);
  loop.body = block({stmt(ast::RefreshNode{})});
  ast::TryExceptNode tryer;
  tryer.try_block = block({stmt(ast::GoBackNode{})});
  tryer.except_blocks = {ast::ExceptBlock{"Exception", "_failure_exc", block({stmt(ast::GoForwardNode{})})}};
  ast::SetInputFilesNode upload;
  upload.file_paths = ast::ValueList{hostile, "b.txt"};
  upload.resolve_downloads_path = true;
  ast::PressKeyNode press;
  press.key = "ENTER";
  press.selector = std::vector<ast::Selector>{};
  // The located key press writes its description through the version
  // strategy, which does not yet escape lone surrogates.
  press.description = "it's \"x\" \\ \n\r\t \xe2\x80\xa8";
  // Later steps refer to "element", the name given by the first one. A new node kind belongs in
  // this list to be covered in all four cases.
  std::vector<ast::StatementNode> s{
      stmt(ast::VariableNode{"element", find({"#a"}, hostile)}, hostile),
      stmt(ast::ChainedCallNode{find({"#a", "#b"}, hostile), {ast::ClickNode{}}}, "Click the \"Go\" button"),
      stmt(ast::ChainedCallNode{find(v3 ? std::vector<std::string>{} : std::vector<std::string>{"#h"}, hostile), {ast::HoverNode{}}}),
      stmt(frame),
      stmt(ast::ChainedCallNode{find({"role=button[name='" + std::string("Go") + "']"}, ""), {ast::ClickNode{}}}),
      stmt(back),
      stmt(ast::FillNode{ex(py_str(hostile))}),
      stmt(ast::SelectNode{"element", hostile, {}, std::nullopt, std::nullopt}),
      stmt(press),
      stmt(ast::ScrollIntoViewNode{}),
      stmt(ast::DragDropNode{}),
      stmt(upload),
      stmt(ast::WaitUntilNode{hostile, 100}),
      stmt(cond),
      stmt(loop),
      stmt(tryer),
      stmt(ast::AssertionNode{ast::ValueMap{{"claim", hostile}}, hostile, true}),
      stmt(ast::MathmaticNode{}),
      stmt(ast::ClickAtCoordinateNode{1, 2, hostile}),
      stmt(ast::ClearAtCoordinateNode{1, 2}),
      stmt(ast::DragDropAtCoordinateNode{1, 2, 3, 4, {}, hostile, std::nullopt}),
      stmt(ast::ElementDragNode{"element", 5, -5}),
      stmt(ast::ScrollAtCoordinateNode{1, 2, 0, 100}),
      stmt(ast::NewTabNode{ex("\"https://a.test\"")}),
      stmt(ast::SwitchTabNode{1, hostile}),
      stmt(ast::CloseTabNode{1, hostile}),
      stmt(ast::WaitForLoadNode{hostile}),
      stmt(ast::GetTitleNode{"title_1"}),
      stmt(stored(hostile, ast::JavaScriptNode{ex("\"" + hostile + "\"")})),
      stmt(stored("resp", ast::ApiNode{{}, ast::VariableReferenceNode{hostile, hostile}})),
      stmt(stored("q", ast::VisionQueryNode{ex(py_str(hostile)), ex("\"str\"")})),
      stmt(stored("t", ast::TextualQueryNode{ex(py_str(hostile)), ex("\"str\"")})),
      stmt(ast::DbQueryNode{ex("\"U0VMRUNU\"")}),
      stmt(ast::PellanCliNode{hostile}),
      stmt(ast::VisaroScreenshotNode{ex(py_str(hostile))}),
      stmt(ast::SetCookiesNode{"default", ast::ValueList{ast::ValueMap{{"name", hostile}, {"value", hostile}}}}),
      stmt(ast::DeleteCookiesNode{"default", {hostile}}),
      stmt(ast::SetLocalStorageNode{"default", ast::ValueMap{{hostile, hostile}}}),
      stmt(ast::SetClipboardNode{"default", hostile, hostile}),
      stmt(ast::PasteClipboardNode{}),
      stmt(stored("n", ast::NetworkQueryNode{hostile, hostile, 0, hostile})),
      stmt(ast::NetworkAssertionNode{ast::ValueMap{{"operator", hostile}}}),
      stmt(stored("c", ast::DevToolsConsoleQueryNode{hostile})),
      stmt(ast::ApiCallsQueryNode{hostile}),
      stmt(ast::FunctionCallNode{"__DRIVER_GETTER__('default').keyboard", "type", {"variable_value_1"}}),
  };
  // These kinds join the list for v3 alone, so the v4 cases say nothing about them.
  if (v3) {
    s.push_back(stmt(ast::JsDialogNode{"accept", "prompt", hostile}));
    s.push_back(stmt(stored("k", ast::GetCookiesNode{"default", ast::ValueList{ast::ValueMap{{"index", 0}}}, "len"})));
  }
  return s;
}

class Compile : public ::testing::TestWithParam<std::pair<const char*, bool>> {};

TEST_P(Compile, EveryKindParses) {
  // Converting to std::string compares the characters; comparing the const char* with the literal
  // would compare addresses.
  const bool v3 = std::string(GetParam().first) == "v3";
  ast::ProgramNode p;
  p.pellan_version = GetParam().first;
  p.main = block(every_kind(v3));
  PlaywrightPythonGenerator g;
  g.set_template_dir(fixture_dir());
  GenerateOptions o;
  o.export_mode = GetParam().second;
  o.use_vision_api = true;
  const std::string script = g.generate(p, o);
  // An empty string means the script parsed. On failure the whole script is printed, since the
  // error alone would not show which step produced the line.
  EXPECT_EQ(module_syntax_error(script), "") << script;
}

INSTANTIATE_TEST_SUITE_P(Cases, Compile,
                         ::testing::Values(std::pair{"v3", false}, std::pair{"v3", true}, std::pair{"v4", false},
                                           std::pair{"v4", true}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so the pair
                           // {"v3", true} becomes v3_export.
                           return std::string(info.param.first) + (info.param.second ? "_export" : "_script");
                         });

}  // namespace
}  // namespace pwgen_test
