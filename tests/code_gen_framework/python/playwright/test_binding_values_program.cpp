// Variables, uploads, control flow and calls inside whole binding files and
// replay bodies: nested blocks get their step lines and indentation from the
// block walker, and the results pass CPython's parser.

#include "tests/code_gen_framework/python/playwright/test_binding_values_harness.hpp"

namespace binding_values_test {
namespace {

// A false_block that is left out leaves the node's own false_block untouched, while an engaged
// one, even if empty, is stored as a block. Callers write double braces for it: the outer pair
// builds the optional, the inner pair the vector.
ast::ConditionalNode conditional(std::string condition, std::vector<ast::StatementNode> true_block,
                                 std::optional<std::vector<ast::StatementNode>> false_block = std::nullopt) {
  ast::ConditionalNode c;
  c.condition = expr(std::move(condition));
  c.true_block = block(std::move(true_block));
  if (false_block) c.false_block = block(std::move(*false_block));
  return c;
}

ast::TestLevelVariableNode stored(std::string name, ast::Node value,
                                  std::optional<std::string> condition = std::nullopt) {
  ast::TestLevelVariableNode v;
  v.name = std::move(name);
  v.value = std::move(value);
  v.condition_expression = std::move(condition);
  return v;
}

// The version travels in the node, so the whole-program tests start from a plain generator and not
// from one preset by binding().
ast::ProgramNode program(std::string version, std::vector<ast::StatementNode> main) {
  ast::ProgramNode p;
  p.pellan_version = std::move(version);
  p.main = block(std::move(main));
  return p;
}

// Stored values whose text comes from the service emitters.
TEST(StoredServiceValues, CarryTheServiceCall) {
  // The emitter is called directly, with no generate run before it, so binding() has to supply the
  // version and the statement registry first.
  PlaywrightBindingGenerator g = binding();
  EXPECT_EQ(g._generate_test_level_variable(stored("x", ast::JavaScriptNode{expr("\"return 1\"")})),
            "set_var('x', await ondrel.execute_js(page, 'return 1'))");
  // The condition takes the place of the value: the expression 0 appears nowhere in the expected
  // text, only '2 + 3' does.
  EXPECT_EQ(g._generate_test_level_variable(stored("total", expr("0"), "2 + 3")),
            "set_var('total', await ondrel.condition_compute(page, '2 + 3', {}))");
}

TEST(ReplayBody, NestedStepsAreIndentedUnderTheirBranch) {
  PlaywrightBindingGenerator g;
  const ast::ProgramNode p = program(
      "v4", {stmt(conditional("x", {stmt(expr("a()"), "Click the login button"), stmt(expr("b()"))},
                              {{stmt(expr("c()"), "done")}})),
             stmt(expr("d()"))});
  // Indentation grows by four spaces per level: the if stands at 4, its step line at 8 and a() at
  // 12. The undescribed b() stays inside the step that a() opened, and the step ends with its
  // branch. The description "done" yields no step line, so c() sits directly under the else.
  EXPECT_EQ(g.generate_replay(p),
            "async def run_test():\n"
            "    if x:\n"
            "        async with ondrel.step('Click the login button'):\n"
            "            a()\n"
            "            b()\n"
            "    else:\n"
            "        c()\n"
            "    d()");
}

// Every statement kind of this family, described and nested, in both
// generations: generate checks its own file with the parser, and the
// replay body is handed to CPython.
std::vector<ast::StatementNode> every_kind() {
  ast::SetInputFilesNode upload;
  upload.file_paths = ast::ValueList{"a.txt", ast::VariableReferenceNode{"f", "{{file}}"}};
  upload.resolve_downloads_path = true;
  // An engaged but empty selector list is enough to send v3 to the locator built from the
  // description; v4 uploads through the element regardless.
  upload.selector = std::vector<ast::Selector>{};
  upload.description = "the CV field";
  ast::TryExceptNode guarded;
  guarded.try_block = block({stmt(ast::FunctionCallNode{"page", "get", {expr("\"/login\"")}}, "Open the login page")});
  guarded.except_blocks = {ast::ExceptBlock{
      "Exception", "_failure_exc",
      block({stmt(ast::FunctionCallNode{std::nullopt, "_route_failure", {"'fail-continue'", "_failure_exc", "'Open'"}})})}};
  guarded.finally_block = block({});
  ast::WhileNode loop;
  loop.condition = expr("{{count}} > 3");
  loop.body = block({stmt(ast::VariableNode{"count", ast::FunctionCallNode{"page", "title"}}),
                     stmt(ast::FunctionCallNode{"element", "click"}, "Press \"More\"")});
  // Python rejects an if with nothing under it, so the inner conditional with its empty true block
  // checks that such a branch still parses. Its else branch pairs pass with a statement of empty
  // text.
  return {
      stmt(stored("url", ast::GetUrlNode{}), "Remember the address"),
      stmt(stored("count", expr("42"))),
      stmt(stored("copy", ast::VariableReferenceNode{"x", "{{x}}"}), "copy"),
      stmt(stored("r", expr(ast::ResolveVariableNode{"x", "\"{{x}}\""}))),
      stmt(upload, "Upload the CV"),
      stmt(conditional("var('{{flag}}') == 'on'", {stmt(ast::FunctionCallNode{"element", "send_keys", {ast::KeyNode{"ENTER"}}}, "Submit it")},
                       {{stmt(conditional("False", {}, {{stmt(expr("pass")), stmt(expr(""))}}))}})),
      stmt(guarded),
      stmt(loop, "Wait for the count"),
      stmt(ast::FunctionCallNode{"__DRIVER_GETTER__('default').keyboard", "type", {ast::VariableReferenceNode{"c", "{{code}}"}}}),
  };
}

class WholeScripts : public ::testing::TestWithParam<const char*> {};

TEST_P(WholeScripts, FileAndReplayBodyParse) {
  const ast::ProgramNode p = program(GetParam(), every_kind());
  PlaywrightBindingGenerator g;
  // The returned file is dropped on purpose, because the parser check inside generate reports a
  // bad file by throwing.
  EXPECT_NO_THROW(g.generate(p));
  const std::string replay = g.generate_replay(p);
  // compile_errors gives one entry per text, and an empty entry means that the text compiled.
  EXPECT_EQ(codegen_test::compile_errors({replay}), std::vector<std::string>{""}) << replay;
}

INSTANTIATE_TEST_SUITE_P(Versions, WholeScripts, ::testing::Values("v3", "v4"));

}  // namespace
}  // namespace binding_values_test
