// Value semantics of node records: equality, deep copies, kinds.

#include "abstract_syntax_tree/node/node.hpp"
#include "python_oracle.hpp"

#include <gtest/gtest.h>

#include <set>

namespace ast = abstract_syntax_tree;
using namespace abstract_syntax_tree::node;

namespace {

// One row of the equality table. Both operands are held as Node, so a row can pair different kinds
// or leave a side absent, and name is printed when the row fails.
struct EqualityCase {
  const char* name;
  Node a;
  Node b;
  bool equal;
};

TEST(NodeEquality, SameKindAndEqualFieldsOnly) {
  // Each row isolates one rule. Numeric types may compare equal across types, as the next test
  // shows, but text never equals a number: {"k", "1"} and {"k", 1} make different item maps. An
  // optional that is set to an empty or zero value also differs from one that is not set.
  const std::vector<EqualityCase> cases = {
      {"same kind, same profile", RefreshNode{}, RefreshNode{}, true},
      {"different kinds with the same fields", RefreshNode{}, GoBackNode{}, false},
      {"profile is a field", KeyNode{.key = "END"}, KeyNode{.key = "END", .profile_id = "other"}, false},
      {"absent and empty derivations differ", VisionQueryNode{.code_js = ""}, VisionQueryNode{}, false},
      {"locator order is meaning",
       TextualAnalyzerQueryNode{.locators = {"#a", "#b"}}, TextualAnalyzerQueryNode{.locators = {"#b", "#a"}},
       false},
      {"descriptions differ at the same point", ClickAtCoordinateNode{.x = 3, .y = 4, .description = "OK"},
       ClickAtCoordinateNode{.x = 3, .y = 4}, false},
      {"absent selector list and empty list differ",
       PressKeyNode{.key = "Enter", .selector = std::vector<ast::action::Selector>{}}, PressKeyNode{.key = "Enter"},
       false},
      {"wait without time and zero wait differ", WaitNode{}, WaitNode{.timeout_ms = 0}, false},
      {"cookie maps compare by content, not order",
       SetCookiesNode{.cookies = {ValueMap{{"name", "a"}, {"value", "1"}}}},
       SetCookiesNode{.cookies = {ValueMap{{"value", "1"}, {"name", "a"}}}}, true},
      {"item maps with different values", SetLocalStorageNode{.items = {{"k", "1"}}},
       SetLocalStorageNode{.items = {{"k", 1}}}, false},
      {"nested nodes compare deeply",
       ExpressionNode{.value = FunctionCallNode{.method = "get", .args = {"url"}}},
       ExpressionNode{.value = FunctionCallNode{.method = "get", .args = {"uri"}}}, false},
      {"a node value is not its text form", ExpressionNode{.value = KeyNode{.key = "END"}},
       ExpressionNode{.value = "KeyNode(profile_id='default', key='END')"}, false},
      {"absent handles", Node{}, Node{}, true},
      {"absent and present", Node{}, RefreshNode{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.name;
    // The operands are swapped as well, so a comparison that gives different answers by side fails
    // even if the first direction is right.
    EXPECT_EQ(c.b == c.a, c.equal) << c.name;
  }
}

// The expected answers come from a running Python interpreter rather than from constants here, so
// the C++ comparison is measured against Python itself.
TEST(NodeEquality, NumbersCompareAsPythonComparesThem) {
  // Python's == across bool, int and float decides field equality.
  const auto answers = node_test::ask_python(
      "import json\nprint(json.dumps([True == 1, 1 == 1.0, False == 0.0, 2 == 2.5, True == 2, '1' == 1]))",
      nullptr);
  // Pairs match the expressions in the Python list by position. A pair added here needs its
  // expression at the same index there, or answers[i] judges the wrong pair.
  const std::vector<std::pair<Value, Value>> pairs = {
      {true, 1}, {1, 1.0}, {false, 0.0}, {2, 2.5}, {true, 2}, {"1", 1}};
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(pairs[i].first == pairs[i].second, answers[i].get<bool>()) << i;
  }
}

TEST(NodeCopies, CopiesAreDeep) {
  ProgramNode original;
  original.main.statements.push_back(StatementNode{.expression = TryExceptNode{
      .try_block = BlockNode{.statements = {StatementNode{.expression = ClickNode{}}}},
      .except_blocks = {ExceptBlock{}}}});
  ProgramNode copy = original;
  // Equality has to hold before the edits below; otherwise the final inequality would prove
  // nothing about them.
  ASSERT_EQ(copy, original);

  // This reference points into copy. The pushes below grow vectors nested under it, not the
  // statement list that holds it, so it stays valid.
  auto& try_node = copy.main.statements[0].expression.as<TryExceptNode>();
  try_node.except_blocks[0].block.statements.push_back(StatementNode{.expression = RefreshNode{}});
  try_node.try_block.statements[0].expression.as<ClickNode>().modifiers.push_back("Shift");

  const auto& untouched = original.main.statements[0].expression.as<TryExceptNode>();
  EXPECT_TRUE(untouched.except_blocks[0].block.statements.empty());
  EXPECT_TRUE(untouched.try_block.statements[0].expression.as<ClickNode>().modifiers.empty());
  EXPECT_NE(copy, original);

  // Assigning over a node replaces the whole subtree.
  Node handle = copy.main.statements[0].expression;
  // The handle first held the edited subtree. After the assignment it equals the original one and
  // differs from the copy, so nothing of the old value is left.
  handle = original.main.statements[0].expression;
  EXPECT_EQ(handle, original.main.statements[0].expression);
  EXPECT_NE(handle, copy.main.statements[0].expression);
}

TEST(NodeKinds, NamesAndHandlesAgree) {
  // Casting each index to NodeKind relies on the enumerators running from 0 to kNodeKindCount - 1
  // without gaps.
  for (std::size_t i = 0; i < kNodeKindCount; ++i) {
    const auto kind = static_cast<NodeKind>(i);
    EXPECT_EQ(kind_from_name(kind_name(kind)), kind);
  }
  // A program is a root record and not a node kind, so its name has no match. The lookup is also
  // case-sensitive, as the next check shows.
  EXPECT_EQ(kind_from_name("ProgramNode"), std::nullopt);
  EXPECT_EQ(kind_from_name("fillnode"), std::nullopt);

  Node fill = FillNode{.element_variable = "element_3"};
  EXPECT_EQ(fill.kind(), NodeKind::FillNode);
  EXPECT_EQ(fill.kind_name(), "FillNode");
  EXPECT_EQ(kind_of_v<FillNode>, NodeKind::FillNode);
  EXPECT_TRUE(fill.is<FillNode>());
  // On the wrong kind, get_if reports null while as throws. Use get_if to probe and as where the
  // kind is already known.
  EXPECT_EQ(fill.get_if<HoverNode>(), nullptr);
  EXPECT_THROW((void)fill.as<HoverNode>(), std::bad_variant_access);
  EXPECT_THROW((void)Node{}.kind_name(), std::exception);
  EXPECT_EQ(fill.visit([](const auto& n) { return to_text(n); }), to_text(fill));
}

TEST(NodeKinds, ThePackageListNamesRealKindsOnce) {
  // The set drops duplicates, so a name listed twice makes it smaller than the list.
  std::set<std::string_view> names(kPackageNames.begin(), kPackageNames.end());
  EXPECT_EQ(names.size(), kPackageNames.size());
  EXPECT_EQ(kPackageNames.front(), "ASTNode");
  EXPECT_EQ(kPackageNames.back(), "ProgramNode");
  // The first and last entries are left out: ProgramNode, the last, has no kind. Writing the bound
  // as i + 1 < size() avoids an unsigned subtraction that could wrap.
  for (std::size_t i = 1; i + 1 < kPackageNames.size(); ++i) {
    EXPECT_TRUE(kind_from_name(kPackageNames[i]).has_value()) << kPackageNames[i];
  }
  // Reached through the base module only.
  for (std::string_view other : {"HoverNode", "SelectNode", "PressKeyNode", "SetInputFilesNode", "WaitNode",
                                 "SetCookiesNode", "HoverAtCoordinateNode"}) {
    EXPECT_FALSE(names.contains(other)) << other;
  }
}

}  // namespace
