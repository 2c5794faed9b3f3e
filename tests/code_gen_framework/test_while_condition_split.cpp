/*
 * Checks how a while condition's placeholders decide which leading statements of the loop body are
 * split off as setup. Small helpers build loops from a condition text and a list of statements.
 * The first group of tests covers the name extraction alone; the second covers the split that
 * depends on those names, comparing both halves of the result.
 */
#include "code_gen_framework/while_condition_split.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

namespace ast = abstract_syntax_tree::node;
using code_gen_framework::_condition_variable_names;
using code_gen_framework::split_while_condition_setup;

// The default empty body suits tests that read the condition alone.
ast::WhileNode loop_with(std::string condition, std::vector<ast::StatementNode> body = {}) {
  ast::WhileNode loop;
  loop.condition = ast::ExpressionNode{.value = std::move(condition)};
  loop.body.statements = std::move(body);
  return loop;
}

// Sorting makes the result comparable with a literal list whatever order the extracted names come
// in. Expected lists in the cases must therefore be sorted too.
std::vector<std::string> sorted_names(const ast::WhileNode& loop) {
  const auto names = _condition_variable_names(loop);
  std::vector<std::string> out(names.begin(), names.end());
  std::sort(out.begin(), out.end());
  return out;
}

struct NamesCase {
  const char* name;
  const char* condition;
  std::vector<std::string> names;
};

class ConditionVariableNames : public ::testing::TestWithParam<NamesCase> {};

TEST_P(ConditionVariableNames, FullAndBaseForms) {
  EXPECT_EQ(sorted_names(loop_with(GetParam().condition)), GetParam().names);
}

// A dotted or indexed name yields itself and its base: "price.total" gives "price" and
// "price.total", while "limit" is its own base and appears once. A name with a leading dot has an
// empty base, which is left out. In "${{a}}" the dollar form matches first and runs to the first
// closing brace, leaving "{a".
INSTANTIATE_TEST_SUITE_P(
    Cases, ConditionVariableNames,
    ::testing::Values(
        NamesCase{"BothSyntaxes", "{{ price.total }} > ${limit}", {"limit", "price", "price.total"}},
        NamesCase{"IndexThenField", "{{items[0].name}} == 'x'", {"items", "items[0].name"}},
        NamesCase{"LeadingDot", "{{.x}}", {".x"}},
        NamesCase{"BlanksOnly", "{{ }} and ${  }", {}},
        NamesCase{"NothingBetweenBraces", "{{}} == 1", {}},
        NamesCase{"DollarBeforeBraces", "${{a}}", {"{a"}},
        NamesCase{"NoPlaceholder", "the cart is empty", {}},
        NamesCase{"Repeated", "{{a}} < {{a}} + ${a.b}", {"a", "a.b"}}),
    [](const auto& info) { return std::string(info.param.name); });

ast::StatementNode assigns(std::string name) { return ast::StatementNode{.expression = ast::VariableNode{.name = std::move(name)}}; }
ast::StatementNode stores(std::string name) {
  return ast::StatementNode{.expression = ast::TestLevelVariableNode{.name = std::move(name)}};
}
ast::StatementNode click() { return ast::StatementNode{.expression = ast::ClickNode{}}; }

// The condition refers to a, b.c, its base b, and d. The first two statements match a and b, then
// the click ends the run, so the assignment of d stays in the body although the condition names d.
TEST(SplitWhileConditionSetup, LeadingAssignmentsOfReferencedVariablesAreTheSetup) {
  const auto loop = loop_with("{{a}} > {{b.c}} and {{d}}", {assigns("a"), stores("b"), click(), assigns("d")});
  const auto [setup, body] = split_while_condition_setup(loop);
  EXPECT_EQ(setup, (std::vector<ast::StatementNode>{assigns("a"), stores("b")}));
  EXPECT_EQ(body, (std::vector<ast::StatementNode>{click(), assigns("d")}));
}

TEST(SplitWhileConditionSetup, EdgeShapes) {
  struct Case {
    const char* name;
    ast::WhileNode loop;
    std::size_t setup_size;
    std::size_t body_size;
  };
  // In each case the two sizes add up to the number of statements given, so nothing is lost. Setup
  // is a prefix: with "{{x}}", a first assignment of y stops the scan and the later x is not
  // pulled forward.
  const std::vector<Case> cases = {
      {"NoPlaceholders", loop_with("done", {assigns("done"), click()}), 0, 2},
      {"FirstAssignsAnotherVariable", loop_with("{{x}}", {assigns("y"), assigns("x")}), 0, 2},
      {"AllSetup", loop_with("{{x}} {{y}}", {assigns("x"), assigns("y")}), 2, 0},
      {"EmptyBody", loop_with("{{x}}"), 0, 0},
      {"CaseSensitive", loop_with("{{X}}", {assigns("x")}), 0, 1},
      {"SnapshotEndsTheRun",
       loop_with("{{shot}}", {ast::StatementNode{.expression = ast::VisaroScreenshotNode{}}, assigns("shot")}), 0, 2},
      {"StatementWithoutExpression", loop_with("{{x}}", {ast::StatementNode{}, assigns("x")}), 0, 2},
  };
  for (const Case& c : cases) {
    const auto [setup, body] = split_while_condition_setup(c.loop);
    EXPECT_EQ(setup.size(), c.setup_size) << c.name;
    EXPECT_EQ(body.size(), c.body_size) << c.name;
  }
}

// The braces are part of the reference's name here, so finding "flag" as setup shows that the
// condition's text is scanned for placeholders even when it is not an expression node.
TEST(SplitWhileConditionSetup, ReadsANonExpressionConditionInItsTextForm) {
  ast::WhileNode loop;
  loop.condition = ast::VariableReferenceNode{.name = "{{flag}}"};
  loop.body.statements = {assigns("flag"), click()};
  EXPECT_EQ(split_while_condition_setup(loop).first.size(), 1u);
}

}  // namespace
