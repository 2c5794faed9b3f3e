// Walking program trees, and the generator base with its block emitter.

#include "abstract_syntax_tree/code_gen.hpp"
#include "abstract_syntax_tree/node/node.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <type_traits>

namespace ast = abstract_syntax_tree;
using namespace abstract_syntax_tree::node;

namespace {

// Takes the expression by value and moves it into the statement, so a temporary handed in is not
// copied again here.
StatementNode stmt(Node expression) { return StatementNode{.expression = std::move(expression)}; }
BlockNode block(std::vector<StatementNode> statements) { return BlockNode{.statements = std::move(statements)}; }

// if / else-if / else around a loop and a guarded block.
ProgramNode nested_program() {
  ProgramNode program;
  // The expected orders and counts in the walk tests are tied to this exact shape. The outer false
  // block holds a single conditional, which makes it an else-if, and of the two JsDialogNode
  // records only the earlier one has the action "accept", so a search can tell which it found.
  program.main.statements = {
      stmt(GoBackNode{}),
      stmt(ConditionalNode{
          .condition = ExpressionNode{.value = "a"},
          .true_block = block({stmt(WhileNode{
              .condition = ExpressionNode{.value = "{{done}}"},
              .body = block({stmt(TestLevelVariableNode{.name = "clip", .value = DevToolsClipboardQueryNode{}}),
                             stmt(RefreshNode{})})})}),
          .false_block = block({stmt(ConditionalNode{
              .condition = ExpressionNode{.value = "b"},
              .true_block = block({stmt(JsDialogNode{.dialog_action = "accept"})}),
              .false_block = block({stmt(TryExceptNode{
                  .try_block = block({stmt(GoForwardNode{})}),
                  .except_blocks = {ExceptBlock{.variable_name = "_failure_exc",
                                                .block = block({stmt(JsDialogNode{})})}},
                  .finally_block = block({stmt(WaitNode{.timeout_ms = 5})})})})})})}),
  };
  return program;
}

// Records kind names in visiting order. Statements and blocks are left out to keep the expected
// lists short, but the walk still goes into them. They return before the skip comparison, so
// passing either kind as skip has no effect. The default, ImportNode, occurs in none of the trees
// used here, so nothing is skipped.
std::vector<std::string> kinds_in_walk_order(const ProgramNode& program, NodeKind skip = NodeKind::ImportNode) {
  std::vector<std::string> kinds;
  walk(program, [&](NodeRef ref) {
    if (ref.kind() == NodeKind::StatementNode || ref.kind() == NodeKind::BlockNode) return WalkStep::kContinue;
    kinds.emplace_back(ref.kind_name());
    return ref.kind() == skip ? WalkStep::kSkipChildren : WalkStep::kContinue;
  });
  return kinds;
}

TEST(Walk, VisitsNestedControlFlowInStatementOrder) {
  const ProgramNode program = nested_program();
  EXPECT_EQ(kinds_in_walk_order(program),
            (std::vector<std::string>{"GoBackNode", "ConditionalNode", "ExpressionNode", "WhileNode",
                                      "ExpressionNode", "TestLevelVariableNode", "DevToolsClipboardQueryNode",
                                      "RefreshNode", "ConditionalNode", "ExpressionNode", "JsDialogNode",
                                      "TryExceptNode", "GoForwardNode", "ExceptBlock", "JsDialogNode",
                                      "WaitNode"}));
  // The skipped loop is itself still recorded; only its condition and body disappear. The walk
  // then resumes with the conditional in the false block.
  EXPECT_EQ(kinds_in_walk_order(program, NodeKind::WhileNode),
            (std::vector<std::string>{"GoBackNode", "ConditionalNode", "ExpressionNode", "WhileNode",
                                      "ConditionalNode", "ExpressionNode", "JsDialogNode", "TryExceptNode",
                                      "GoForwardNode", "ExceptBlock", "JsDialogNode", "WaitNode"}));
}

TEST(Walk, FindsTheFirstNodeOfAKindAndStops) {
  const ProgramNode program = nested_program();
  // Two nodes of this kind exist. The one in the else-if branch comes before the one in the except
  // block, so the action "accept" shows that the search follows walk order.
  const JsDialogNode* first = find_first<JsDialogNode>(program);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->dialog_action, "accept");
  // The query sits inside a test-level variable, inside a loop.
  EXPECT_NE(find_first<DevToolsClipboardQueryNode>(program), nullptr);
  EXPECT_EQ(find_first<SetClipboardNode>(program), nullptr);

  int visited = 0;
  // walk returns false when the visitor stops it. The visitor counts before it decides, so the
  // loop that triggers the stop is included in the total.
  EXPECT_FALSE(walk(program, [&](NodeRef ref) {
    ++visited;
    return ref.get_if<WhileNode>() ? WalkStep::kStop : WalkStep::kContinue;
  }));
  // setup, main, statement, GoBackNode, statement, conditional, condition,
  // true block, statement, loop.
  EXPECT_EQ(visited, 10);
}

// Nodes can hide inside argument lists, keyword maps, cookie maps and value lists. Plain values
// such as "plain" or "sid" are passed over, since only nodes reach the visitor, and positional
// arguments come before keyword ones.
TEST(Walk, ReachesNodesInsideValuesListsAndMaps) {
  ProgramNode program;
  program.main.statements = {
      stmt(FunctionCallNode{.object = "element_1",
                            .method = "send_keys",
                            .args = {KeyNode{.key = "END"}, "plain"},
                            .kwargs = {{"delay", ExpressionNode{.value = 50}}}}),
      stmt(SetCookiesNode{.cookies = {ValueMap{{"name", "sid"}, {"value", ExpressionNode{.value = "v"}}}}}),
      stmt(ExpressionNode{.value = ValueList{VariableReferenceNode{.name = "x"}}})};
  EXPECT_EQ(kinds_in_walk_order(program),
            (std::vector<std::string>{"FunctionCallNode", "KeyNode", "ExpressionNode", "SetCookiesNode",
                                      "ExpressionNode", "ExpressionNode", "VariableReferenceNode"}));
}

// Compares addresses instead of contents, because a walk over copies would still show equal nodes.
// The order also matters: a parent comes before its children, so the third statement seen is the
// first one in the conditional's true block.
TEST(Walk, HandsOutTheTreesOwnNodes) {
  const ProgramNode program = nested_program();
  std::vector<const void*> statements;
  walk(program, [&](NodeRef ref) {
    if (ref.get_if<StatementNode>()) statements.push_back(ref.address());
    return WalkStep::kContinue;
  });
  ASSERT_GE(statements.size(), 2u);
  EXPECT_EQ(statements[0], &program.main.statements[0]);
  EXPECT_EQ(statements[1], &program.main.statements[1]);
  const auto& conditional = program.main.statements[1].expression.as<ConditionalNode>();
  EXPECT_EQ(statements[2], &conditional.true_block.statements[0]);
}

// A conditional together with the flattened form expected of it: the condition texts from top to
// bottom, and the size of the final else.
struct ChainCase {
  const char* name;
  ConditionalNode conditional;
  std::vector<std::string> branch_conditions;
  std::optional<std::size_t> else_statements;  // absent: no else
};

// Leaving out false_block gives no block at all, which is not the same input as an empty
// BlockNode. The table below covers both, and both end without an else.
ConditionalNode cond(const char* condition, BlockNode true_block, std::optional<BlockNode> false_block = {}) {
  return ConditionalNode{.condition = ExpressionNode{.value = condition},
                         .true_block = std::move(true_block),
                         .false_block = std::move(false_block)};
}

TEST(ConditionalChain, ElseIfsFlattenOnlyThroughOneStatementFalseBlocks) {
  const BlockNode one = block({stmt(RefreshNode{})});
  const std::vector<ChainCase> cases = {
      {"if, else-if, else-if, else",
       cond("a", one, block({stmt(cond("b", one, block({stmt(cond("c", one, block({stmt(GoBackNode{}),
                                                                                    stmt(GoBackNode{})})))})))})),
       {"a", "b", "c"},
       2},
      {"if, else-if, else-if without else",
       cond("a", one, block({stmt(cond("b", one, block({stmt(cond("c", one))})))})), {"a", "b", "c"}, std::nullopt},
      {"two statements in the false block make an else with a nested if",
       cond("a", one, block({stmt(cond("b", one)), stmt(RefreshNode{})})), {"a"}, 2},
      {"a present but empty false block is no else", cond("a", one, BlockNode{}), {"a"}, std::nullopt},
      {"an empty true block is legal", cond("a", BlockNode{}), {"a"}, std::nullopt},
      {"one statement of another kind is a plain else", cond("a", one, one), {"a"}, 1},
  };
  for (const auto& c : cases) {
    // The chain holds pointers into c.conditional. The loop variable is a reference to the row in
    // cases, so they stay valid for the whole iteration.
    const ConditionalChain chain = conditional_chain(c.conditional);
    std::vector<std::string> conditions;
    for (const auto& branch : chain.branches) {
      conditions.push_back(*branch.condition->as<ExpressionNode>().value.as_text());
    }
    EXPECT_EQ(conditions, c.branch_conditions) << c.name;
    // This must be an assertion that ends the test, since the optional is dereferenced below
    // whenever an else block exists.
    ASSERT_EQ(chain.else_block != nullptr, c.else_statements.has_value()) << c.name;
    if (chain.else_block) {
      EXPECT_EQ(chain.else_block->statements.size(), *c.else_statements) << c.name;
    }
  }
  // The chain points into the tree it reads.
  const ConditionalNode& top = cases[0].conditional;
  const ConditionalChain chain = conditional_chain(top);
  EXPECT_EQ(chain.branches[0].block, &top.true_block);
  // The second branch points at the true block of the conditional nested in the false block, two
  // levels down in the same tree, and not at a flattened copy.
  EXPECT_EQ(chain.branches[1].block,
            &top.false_block->statements[0].expression.as<ConditionalNode>().true_block);
}

// ---------------------------------------------------------------------------

struct WithoutGenerate : ast::CodeGenerator {};
// Overriding generate is enough to make a generator concrete; the statement hooks already have
// defaults in the base.
struct WithGenerate : ast::CodeGenerator {
  std::string generate(const ProgramNode&) override { return {}; }
};

TEST(CodeGenerator, OnlyGeneratorsThatProvideGenerateCanBeMade) {
  EXPECT_TRUE(std::is_abstract_v<ast::CodeGenerator>);
  EXPECT_TRUE(std::is_abstract_v<WithoutGenerate>);
  EXPECT_FALSE(std::is_abstract_v<WithGenerate>);
}

// A tiny brace-language generator: handlers write flat lines, the emitter
// indents, nested blocks go back through render_block.
class BraceGenerator : public ast::CodeGenerator {
 public:
  std::string generate(const ProgramNode& ast) override {
    // One emitter is passed by reference through the whole recursion and carries the current
    // depth, so every open needs a matching close before the text is taken.
    ast::BlockEmitter out("  ");
    out.open("test {");
    render_block(ast.main, out);
    out.close("}");
    return out.take();
  }

 protected:
  // Control flow alternates between this method and render_block: a nested block goes to
  // render_block, which comes back here for its statements. Kinds without a branch fall through to
  // the base version.
  void render_statement(const StatementNode& statement, ast::BlockEmitter& out) override {
    const Node& e = statement.expression;
    if (const auto* c = e.get_if<ConditionalNode>()) {
      out.open("if (" + to_text(c->condition.as<ExpressionNode>().value) + ") {");
      render_block(c->true_block, out);
      if (c->false_block) {
        // close steps back one level and writes its text at the outer depth. It does not step in
        // again, so indent has to follow or the else body would line up with the if.
        out.close("} else {");
        out.indent();
        render_block(*c->false_block, out);
      }
      out.close("}");
    } else if (const auto* w = e.get_if<WhileNode>()) {
      out.open("while (!check()) {");
      render_block(w->body, out);
      out.close("}");
    } else if (e.is<RefreshNode>()) {
      out.line("reload();");
    } else if (const auto* s = e.get_if<SetClipboardNode>()) {
      // The text may span several lines, and lines indents each of them. With line, only single
      // lines are meant to be passed.
      out.lines(*s->text.as_text());
    } else {
      CodeGenerator::render_statement(statement, out);  // the text form
    }
  }
};

TEST(CodeGenerator, NestedBlocksAreIndentedByTheEmitterAlone) {
  ProgramNode program;
  program.main.statements = {
      stmt(RefreshNode{}),
      stmt(ConditionalNode{
          .condition = ExpressionNode{.value = "x"},
          .true_block = block({stmt(WhileNode{.condition = ExpressionNode{.value = "y"},
                                              .body = block({stmt(RefreshNode{}),
                                                             stmt(SetClipboardNode{.text = "a();\n\nb();"})})})}),
          .false_block = block({stmt(GoBackNode{})})}),
      stmt(ConditionalNode{.condition = ExpressionNode{.value = "z"}}),
  };
  // Two statements down, "a();\n\nb();" comes out at three levels, or six spaces, while its blank
  // line stays bare. The go-back statement has no branch of its own and appears in its text form,
  // and the last conditional, with no statements, still gets its braces.
  EXPECT_EQ(BraceGenerator().generate(program),
            "test {\n"
            "  reload();\n"
            "  if ('x') {\n"
            "    while (!check()) {\n"
            "      reload();\n"
            "      a();\n"
            "\n"
            "      b();\n"
            "    }\n"
            "  } else {\n"
            "    GoBackNode(profile_id='default')\n"
            "  }\n"
            "  if ('z') {\n"
            "  }\n"
            "}\n");
}

TEST(CodeGenerator, LongProgramsWalkAndRenderWithoutCopies) {
  // 10,000 statements, half of them inside nested control flow.
  ProgramNode program;
  // Each round adds four statements: a refresh, a conditional, a loop and the refresh inside the
  // loop. 2,500 rounds therefore give 10,000.
  constexpr std::size_t kRounds = 2500;
  for (std::size_t i = 0; i < kRounds; ++i) {
    program.main.statements.push_back(stmt(RefreshNode{}));
    program.main.statements.push_back(stmt(ConditionalNode{
        .condition = ExpressionNode{.value = "c"},
        .true_block = block({stmt(WhileNode{.condition = ExpressionNode{.value = "w"},
                                            .body = block({stmt(RefreshNode{})})})})}));
  }
  const auto t0 = std::chrono::steady_clock::now();
  std::size_t nodes = 0;
  walk(program, [&](NodeRef) {
    ++nodes;
    return WalkStep::kContinue;
  });
  const auto t1 = std::chrono::steady_clock::now();
  const std::string code = BraceGenerator().generate(program);
  const auto t2 = std::chrono::steady_clock::now();

  // Per round: four statements with their expressions, the conditional's and
  // the loop's conditions and blocks; plus the program's three blocks.
  EXPECT_EQ(nodes, kRounds * 12 + 3);
  // A round renders six lines: the outer reload, the if and while headers, the inner reload and
  // two closing braces. The test header and its brace add two, so 15,002 newlines are expected.
  EXPECT_EQ(static_cast<std::size_t>(std::count(code.begin(), code.end(), '\n')), kRounds * 6 + 2);
  const auto us = [](auto d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); };
  std::printf("walk of %zu nodes: %lld us; rendering: %lld us\n", nodes, static_cast<long long>(us(t1 - t0)),
              static_cast<long long>(us(t2 - t1)));
  // The limit of two seconds covers the walk and the rendering together, as it is measured from t0
  // to t2.
  EXPECT_LT(us(t2 - t0), 2'000'000);
}

// The default indent is four spaces. The empty line inside the function is written without
// padding, close without an argument steps back and adds no line, and the extra dedent leaves the
// depth at 0, so "b" starts at the margin.
TEST(BlockEmitter, LinesCarryNoIndentationOfTheirOwn) {
  ast::BlockEmitter out;
  out.line("a");
  out.open("def f():");
  out.line("");
  out.lines("x = 1\ny = 2");
  out.close();
  out.dedent();  // never below the left margin
  out.line("b");
  EXPECT_EQ(out.text(), "a\ndef f():\n\n    x = 1\n    y = 2\nb\n");
  EXPECT_EQ(out.depth(), 0);
}

}  // namespace
