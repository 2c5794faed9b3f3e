/*
 * Checks how syntax tree nodes become lines of generated Python. A registry maps a node's kind to
 * an operation name, the generator runs the operation of that name, and generate_block repeats
 * this for the statements of a block, adding a comment and a log line where a description counts
 * as a step. Two small generators stand at the end of that path: one echoes what it was asked to
 * do, the other dispatches through a real handler table. The expected default table is shared by
 * most registry tests, and the Playwright expectations are derived from it by row index, so its
 * order matters as much as its content.
 */
#include "code_gen_framework/python/handlers.hpp"

#include "abstract_syntax_tree/node/node.hpp"
#include "code_gen_framework/python/playwright/version.hpp"
#include "test_python_oracle.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace cg = code_gen_framework::python;
namespace ast = abstract_syntax_tree::node;
using ast::NodeKind;

// Answers every handler name with the name and the node's kind, so a test
// sees exactly which operation the registry chose.
class EchoGenerator : public cg::CodeGeneratorProtocol {
 public:
  // Accepts every name, so no dispatch through this generator can end in a missing handler. A
  // click gives "_generate_click<ClickNode>", which shows both the chosen operation and the node
  // that reached it.
  std::optional<std::string> call_handler(std::string_view name, const ast::Node& node) override {
    calls.emplace_back(name);
    return std::string(name) + "<" + std::string(node.kind_name()) + ">";
  }
  // Null by default, in which case generate_block uses the shared registry. Setting own makes it
  // use that one instead.
  const cg::StatementHandlerRegistry* statement_registry() const override { return own; }

  // Not owned: the registry pointed to must outlive the generator's use.
  const cg::StatementHandlerRegistry* own = nullptr;
  // Operation names in the order they were requested, copied because call_handler receives only a
  // view.
  std::vector<std::string> calls;
};

// A generator with a real name-to-operation table and a handler that returns
// text of its own choosing.
class TableGenerator : public cg::CodeGeneratorProtocol {
 public:
  // Looks the name up and calls the matching member function on this object. A name without an
  // entry surfaces from the registry's handle as MissingHandlerError.
  std::optional<std::string> call_handler(std::string_view name, const ast::Node& node) override {
    return table().call(*this, name, node);
  }
  // Appears in the missing-handler message, which one test compares word for word.
  std::string_view generator_name() const override { return "TableGenerator"; }

  std::string variable(const ast::Node& node) { return "var " + node.as<ast::VariableNode>().name; }
  std::string expression(const ast::Node&) { return expression_code; }
  // Bound to the wait operation, so a WaitNode shows that an exception thrown inside a handler
  // passes through the registry unchanged.
  std::string failing(const ast::Node&) { throw std::runtime_error("handler failed"); }

  // What every ExpressionNode statement generates. Tests set it to feed generate_block any code
  // text they need, including empty text and text with line breaks.
  std::string expression_code = "x";

 private:
  static const cg::HandlerTable<TableGenerator>& table() {
    // Built once and shared by all instances, which works because the entries are member pointers
    // and the object is passed at each call. Click has no entry on purpose: the missing-operation
    // test depends on that gap.
    static const cg::HandlerTable<TableGenerator> t{
        {"_generate_variable", &TableGenerator::variable},
        {"_generate_expression", &TableGenerator::expression},
        {"_generate_wait", &TableGenerator::failing},
    };
    return t;
  }
};

// Builds a default-constructed node of a kind known only at run time. The switch is generated from
// the list of node kinds, so a kind added to that list is covered here without an edit.
ast::Node node_of_kind(NodeKind kind) {
  ast::Node out;
  switch (kind) {
#define RUVO_MAKE(K) \
  case NodeKind::K: out = ast::K{}; break;
    RUVO_AST_NODE_KINDS(RUVO_MAKE)
#undef RUVO_MAKE
  }
  return out;
}

// Flattens a registry to name pairs in row order, so comparing two results checks order as well as
// content and a failure prints readable names.
std::vector<std::pair<std::string, std::string>> rows_of(const cg::StatementHandlerRegistry& r) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& row : r.rows()) out.emplace_back(std::string(row.type.name()), row.method_name);
  return out;
}

// The 51 expected default rows. Other tests address rows by position, such as 4 for
// DriverAttributeNode and 7 for ClickNode, so inserting or moving a row means updating those
// indexes and the expected sizes 52, 63 and 64.
const std::vector<std::pair<std::string, std::string>> kDefaultTable = {
    {"VariableNode", "_generate_variable"},
    {"FunctionCallNode", "_generate_function_call"},
    {"FindElementNode", "_generate_function_call"},
    {"ChainedCallNode", "_generate_chained_call"},
    {"DriverAttributeNode", "_generate_driver_attribute"},
    {"FrameSwitchNode", "_generate_frame_switch"},
    {"ScrollNode", "_generate_scroll"},
    {"ClickNode", "_generate_click"},
    {"HoverNode", "_generate_hover"},
    {"VisionQueryNode", "_generate_vision_query"},
    {"TextualQueryNode", "_generate_textual_query"},
    {"TextualAnalyzerQueryNode", "_generate_textual_analyzer"},
    {"AssertionNode", "_generate_assertion"},
    {"MathmaticNode", "_generate_mathmatic"},
    {"ResolveVariableNode", "_generate_resolve_variable"},
    {"ConditionalNode", "_generate_conditional"},
    {"WaitNode", "_generate_wait"},
    {"ClearAtCoordinateNode", "_generate_clear_at_coordinate"},
    {"ClickAtCoordinateNode", "_generate_click_at_coordinate"},
    {"HoverAtCoordinateNode", "_generate_hover_at_coordinate"},
    {"DragDropNode", "_generate_drag_drop"},
    {"DragDropAtCoordinateNode", "_generate_drag_drop_at_coordinate"},
    {"FillNode", "_generate_fill"},
    {"SelectNode", "_generate_select"},
    {"GetUrlNode", "_generate_get_url"},
    {"GetTitleNode", "_generate_get_title"},
    {"GetWindowCountNode", "_generate_get_window_count"},
    {"WaitForLoadNode", "_generate_wait_for_load"},
    {"JavaScriptNode", "_generate_javascript"},
    {"ApiNode", "_generate_api"},
    {"DbQueryNode", "_generate_db_query"},
    {"PellanCliNode", "_generate_pellan_cli"},
    {"PressKeyNode", "_generate_press_key"},
    {"TestLevelVariableNode", "_generate_test_level_variable"},
    {"TryExceptNode", "_generate_try_except"},
    {"WaitUntilNode", "_generate_wait_until"},
    {"ExpressionNode", "_generate_expression"},
    {"WhileNode", "_generate_while"},
    {"NewTabNode", "_generate_new_tab"},
    {"SwitchTabNode", "_generate_switch_tab"},
    {"CloseTabNode", "_generate_close_tab"},
    {"RefreshNode", "_generate_refresh"},
    {"JsDialogNode", "_generate_js_dialog"},
    {"GoBackNode", "_generate_go_back"},
    {"GoForwardNode", "_generate_go_forward"},
    {"ScrollIntoViewNode", "_generate_scroll_into_view"},
    {"VisaroScreenshotNode", "_generate_visaro_screenshot"},
    {"ElementDragNode", "_generate_element_drag"},
    {"NetworkQueryNode", "_generate_network_query"},
    {"NetworkAssertionNode", "_generate_network_assertion"},
    {"SetInputFilesNode", "_generate_set_input_files"},
};

// The kinds a statement may hold.
const std::vector<NodeKind> kStatementKinds = {
    NodeKind::FunctionCallNode, NodeKind::ChainedCallNode, NodeKind::VariableNode,
    NodeKind::TestLevelVariableNode, NodeKind::FindElementNode, NodeKind::SelectorFallbackNode,
    NodeKind::FrameSwitchNode, NodeKind::ScrollNode, NodeKind::ClickNode, NodeKind::HoverNode,
    NodeKind::ResolveVariableNode, NodeKind::NewTabNode, NodeKind::SwitchTabNode, NodeKind::CloseTabNode,
    NodeKind::ConditionalNode, NodeKind::TryExceptNode, NodeKind::WhileNode, NodeKind::WaitNode,
    NodeKind::WaitUntilNode, NodeKind::AssertionNode, NodeKind::MathmaticNode, NodeKind::VisionQueryNode,
    NodeKind::TextualQueryNode, NodeKind::ClickAtCoordinateNode, NodeKind::HoverAtCoordinateNode,
    NodeKind::ClearAtCoordinateNode, NodeKind::ScrollAtCoordinateNode, NodeKind::DragDropNode,
    NodeKind::DragDropAtCoordinateNode, NodeKind::FillNode, NodeKind::SelectNode, NodeKind::GetUrlNode,
    NodeKind::GetTitleNode, NodeKind::GetWindowCountNode, NodeKind::WaitForLoadNode, NodeKind::JavaScriptNode,
    NodeKind::ApiNode, NodeKind::PressKeyNode, NodeKind::DbQueryNode, NodeKind::RefreshNode,
    NodeKind::JsDialogNode, NodeKind::GoBackNode, NodeKind::GoForwardNode, NodeKind::ScrollIntoViewNode,
    NodeKind::VisaroScreenshotNode, NodeKind::ElementDragNode, NodeKind::NetworkQueryNode,
    NodeKind::NetworkAssertionNode, NodeKind::SetInputFilesNode, NodeKind::GetCookiesNode,
    NodeKind::SetCookiesNode, NodeKind::DeleteCookiesNode, NodeKind::ClearCookiesNode, NodeKind::ApiCallsQueryNode,
};

// Both the shared registry and a freshly constructed one must hold the defaults, since tests and
// generators extend either.
TEST(StatementHandlerRegistry, DefaultTableHasEveryRowInOrder) {
  EXPECT_EQ(rows_of(cg::statement_registry()), kDefaultTable);
  EXPECT_EQ(rows_of(cg::StatementHandlerRegistry{}), kDefaultTable);
}

TEST(StatementHandlerRegistry, EveryKindDispatchesToItsRowOrFallsBackToItsTextForm) {
  EchoGenerator gen;
  // Walks the enumeration by number, which relies on the kinds being numbered from 0 without gaps.
  for (std::size_t i = 0; i < ast::kNodeKindCount; ++i) {
    const auto kind = static_cast<NodeKind>(i);
    const ast::Node n = node_of_kind(kind);
    const std::string code = cg::statement_registry().handle(n, gen);
    // The text form is the expectation for a kind without a row; a matching row in the table then
    // replaces it. ClickNode therefore expects "_generate_click<ClickNode>", and
    // SelectorFallbackNode expects its own text.
    std::string expected = ast::to_text(n);
    for (const auto& [name, method] : kDefaultTable) {
      if (name == ast::kind_name(kind)) expected = method + "<" + name + ">";
    }
    EXPECT_EQ(code, expected) << ast::kind_name(kind);
  }
}

// The expected names follow the order of kStatementKinds, not that of the registry, so reordering
// that list changes this result as well.
TEST(StatementHandlerRegistry, StatementKindsWithoutADefaultRowAreTheSevenBrowserStateAndFallbackKinds) {
  std::vector<std::string> without;
  for (NodeKind kind : kStatementKinds) {
    if (!cg::statement_registry().get_handler_method_name(node_of_kind(kind))) {
      without.emplace_back(ast::kind_name(kind));
    }
  }
  EXPECT_EQ(without, (std::vector<std::string>{"SelectorFallbackNode", "ScrollAtCoordinateNode", "GetCookiesNode",
                                               "SetCookiesNode", "DeleteCookiesNode", "ClearCookiesNode",
                                               "ApiCallsQueryNode"}));
}

TEST(StatementHandlerRegistry, PlaywrightRegistriesExtendTheDefaultsInPlaceAndAtTheEnd) {
  using code_gen_framework::python::playwright::playwright_registry;
  using code_gen_framework::python::playwright::playwright_v3_registry;
  auto v4 = kDefaultTable;
  // Row 4 is DriverAttributeNode. Only its operation changes and its position stays, which is what
  // extending in place means.
  v4[4].second = "_generate_page_attribute";
  // Kinds without a default row, appended in this order after the 51 existing rows: 51 + 12 = 63.
  for (auto row : std::vector<std::pair<std::string, std::string>>{
           {"ScrollAtCoordinateNode", "_generate_scroll_at_coordinate"},
           {"SetCookiesNode", "_generate_set_cookies"},
           {"DeleteCookiesNode", "_generate_delete_cookies"},
           {"ClearCookiesNode", "_generate_clear_cookies"},
           {"SetLocalStorageNode", "_generate_set_local_storage"},
           {"DeleteLocalStorageNode", "_generate_delete_local_storage"},
           {"ClearLocalStorageNode", "_generate_clear_local_storage"},
           {"SetClipboardNode", "_generate_set_clipboard"},
           {"PasteClipboardNode", "_generate_paste_clipboard"},
           {"ClearClipboardNode", "_generate_clear_clipboard"},
           {"DevToolsClipboardQueryNode", "_generate_devtools_clipboard_query"},
           {"ApiCallsQueryNode", "_generate_api_calls_query"}}) {
    v4.push_back(row);
  }
  EXPECT_EQ(rows_of(playwright_registry()), v4);
  EXPECT_EQ(v4.size(), 63u);

  // Starts from the v4 rows, so it inherits the appended kinds. Rows 2, 12, 9 and 23 are
  // FindElementNode, AssertionNode, VisionQueryNode and SelectNode; with the added GetCookiesNode
  // row the size becomes 64.
  auto v3 = v4;
  v3[2].second = "_generate_find_element_v3";
  v3[12].second = "_generate_assertion_v3";
  v3[9].second = "_generate_vision_query_v3";
  v3[23].second = "_generate_select_v3";
  v3.emplace_back("GetCookiesNode", "_generate_get_cookies");
  EXPECT_EQ(rows_of(playwright_v3_registry()), v3);
  EXPECT_EQ(v3.size(), 64u);
  // The accessor must return the same object each time, not a registry rebuilt per call.
  EXPECT_EQ(&playwright_v3_registry(), &playwright_v3_registry());

  // Of the statement kinds, only the selector-fallback node has no v3 row.
  for (NodeKind kind : kStatementKinds) {
    EXPECT_EQ(playwright_v3_registry().get_handler_method_name(node_of_kind(kind)).has_value(),
              kind != NodeKind::SelectorFallbackNode)
        << ast::kind_name(kind);
  }
}

// Registering a kind that already has a row replaces its operation where it stands, while a new
// kind goes to the end. The two registrations thus add one row: 51 + 1 = 52.
TEST(StatementHandlerRegistry, RegisterRenamesInPlaceAndAppendsNewKinds) {
  cg::StatementHandlerRegistry r;
  r.register_handler(NodeKind::ClickNode, "_generate_click_v9");
  r.register_handler(NodeKind::GetCookiesNode, "_generate_get_cookies");
  // Fatal on mismatch, because the checks below index into the rows.
  ASSERT_EQ(r.rows().size(), 52u);
  EXPECT_EQ(r.rows()[7].type, cg::NodeType(NodeKind::ClickNode));
  EXPECT_EQ(r.rows()[7].method_name, "_generate_click_v9");
  EXPECT_EQ(r.rows().back().type, cg::NodeType(NodeKind::GetCookiesNode));
  // Restores the defaults completely: the renamed click operation reverts and the added
  // GetCookiesNode row disappears, instead of the defaults being merged over the changes.
  r._register_default_handlers();
  EXPECT_EQ(rows_of(r), kDefaultTable);
}

TEST(StatementHandlerRegistry, TheCommonBaseRowCatchesOnlyKindsWithoutARowOfTheirOwn) {
  cg::StatementHandlerRegistry r;
  // A row for the common base matches any node, so it must act only as a last resort.
  // SelectorFallbackNode has no default row and lands here, while ClickNode keeps its own
  // operation.
  r.register_handler(cg::NodeType::ast_node(), "_generate_any");
  EchoGenerator gen;
  EXPECT_EQ(r.handle(ast::Node(ast::SelectorFallbackNode{}), gen), "_generate_any<SelectorFallbackNode>");
  EXPECT_EQ(r.handle(ast::Node(ast::ClickNode{}), gen), "_generate_click<ClickNode>");
}

// Covers both kinds of change, a rename and an append, since either would show in the source if
// the two shared their rows.
TEST(StatementHandlerRegistry, ACopyIsIndependentOfItsSource) {
  cg::StatementHandlerRegistry source;
  cg::StatementHandlerRegistry copy = source;
  copy.register_handler(NodeKind::WaitNode, "_generate_pause");
  copy.register_handler(NodeKind::GetCookiesNode, "_generate_get_cookies");
  EXPECT_EQ(rows_of(source), kDefaultTable);
  EXPECT_EQ(copy.rows().size(), 52u);
}

TEST(StatementHandlerRegistry, FindAndFunctionCallShareTheirOperation) {
  EchoGenerator gen;
  cg::statement_registry().handle(ast::Node(ast::FindElementNode{}), gen);
  cg::statement_registry().handle(ast::Node(ast::FunctionCallNode{}), gen);
  EXPECT_EQ(gen.calls, (std::vector<std::string>{"_generate_function_call", "_generate_function_call"}));
}

TEST(StatementHandlerRegistry, MissingOperationsAndHandlerFailuresReachTheCaller) {
  TableGenerator gen;
  // Written as try and catch instead of EXPECT_THROW so that the message can be compared. It has
  // the wording of a Python AttributeError.
  try {
    cg::statement_registry().handle(ast::Node(ast::ClickNode{}), gen);
    FAIL() << "no error";
  } catch (const cg::MissingHandlerError& e) {
    EXPECT_STREQ(e.what(), "'TableGenerator' object has no attribute '_generate_click'");
  }
  EXPECT_THROW(cg::statement_registry().handle(ast::Node(ast::WaitNode{}), gen), std::runtime_error);
  EXPECT_EQ(cg::statement_registry().handle(ast::Node(ast::VariableNode{.name = "total"}), gen), "var total");
  // Text is its own code; an absent node is written as None.
  EXPECT_EQ(cg::statement_registry().handle(ast::Value("raw()"), gen), "raw()");
  EXPECT_EQ(cg::statement_registry().handle(ast::Node(), gen), "None");
}

// A description counts as a step if it contains a space or a double quote. Tabs and line breaks do
// not count, so "tab\there" is no step although it has two words, while three spaces alone are
// one.
TEST(IsStepDescription, CountsQuotesAndBlanksOnly) {
  struct Case {
    const char* desc;
    bool step;
  };
  for (const Case& c : {Case{"Click", false}, Case{"Click login", true}, Case{"\"x\"", true}, Case{"   ", true},
                        Case{"tab\there", false}, Case{"line\nbreak", false}, Case{"", false}}) {
    EXPECT_EQ(cg::_is_step_description(c.desc), c.step) << c.desc;
  }
}

// One block with a single statement: its optional description, the code its handler returns, and
// the exact lines generate_block must produce.
struct BlockCase {
  const char* name;
  std::optional<std::string> description;
  std::string code;
  std::vector<std::string> lines;
};

class GenerateBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(GenerateBlock, WritesStepLinesAndSplitsCode) {
  const BlockCase& c = GetParam();
  TableGenerator gen;
  gen.expression_code = c.code;
  ast::BlockNode block;
  // An ExpressionNode is dispatched to the operation that returns expression_code, so the case's
  // code reaches generate_block untouched.
  block.statements.push_back(ast::StatementNode{.expression = ast::ExpressionNode{}, .description = c.description});
  EXPECT_EQ(cg::generate_block(block, gen), c.lines);
}

// Descriptions and code treat line breaks differently. For "a b\r\nc\rd" the comment drops the
// breaks and reads "a b cd", while the print literal keeps them as escapes. Code is split at line
// feeds only, so "a\r\nb" gives "a\r" and "b", "a\n" gives "a" and an empty line, and empty code
// still gives one empty line. The case names become test names, so they must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, GenerateBlock,
    ::testing::Values(
        BlockCase{"NoDescription", std::nullopt, "x = 1", {"x = 1"}},
        BlockCase{"OneWord", "Login", "x = 1", {"x = 1"}},
        BlockCase{"TwoWords", "Open page", "x = 1", {"# Open page", "print('[Step] Open page')", "x = 1"}},
        BlockCase{"QuotedWord", "\"Go\"", "x", {"# \"Go\"", "print('[Step] \"Go\"')", "x"}},
        BlockCase{"BlanksOnly", "  ", "x", {"#   ", "print('[Step]   ')", "x"}},
        BlockCase{"QuoteAndBackslash", "it's a\\b", "x", {"# it's a\\b", "print('[Step] it\\'s a\\\\b')", "x"}},
        BlockCase{"LineBreaks", "a b\r\nc\rd", "x", {"# a b cd", "print('[Step] a b\\r\\nc\\rd')", "x"}},
        BlockCase{"EmptyCode", std::nullopt, "", {""}},
        BlockCase{"TrailingLineFeed", std::nullopt, "a\n", {"a", ""}},
        BlockCase{"CrLfCode", std::nullopt, "a\r\nb", {"a\r", "b"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The step log line is one valid literal that prints the description as it
// is, and the comment stays on its line.
TEST(GenerateBlockStepLines, RunUnderCPythonAsWritten) {
  // Each text contains a space, so each one counts as a step and yields a print call. A text
  // without a space or double quote would print nothing and break the count below.
  const std::vector<std::string> descriptions = {"it's a \\ \"test\"", "two\nlines\r\nhere now", "caf\u00e9 \U0001F600 tab\there",
                                                 "end with backslash \\"};
  TableGenerator gen;
  // Valid Python that does nothing, so the script can run every generated line.
  gen.expression_code = "pass";
  ast::BlockNode block;
  for (const auto& d : descriptions) {
    block.statements.push_back(ast::StatementNode{.expression = ast::ExpressionNode{}, .description = d});
  }
  // Shadows print with a collector, so the generated calls fill a list instead of writing to
  // standard output. The real print is fetched from builtins at the end to emit that list as JSON,
  // which keeps line breaks inside a description apart from those between entries.
  std::string script = "import json\nprinted = []\ndef print(s): printed.append(s)\n";
  for (const auto& line : cg::generate_block(block, gen)) script += line + "\n";
  script += "import builtins\nbuiltins.print(json.dumps(printed))\n";
  const auto printed = nlohmann::ordered_json::parse(codegen_test::run_python(script, ""));
  ASSERT_EQ(printed.size(), descriptions.size());
  // Exact equality shows that quotes, backslashes, line breaks and non-ASCII characters survive
  // the escaping.
  for (std::size_t i = 0; i < descriptions.size(); ++i) EXPECT_EQ(printed[i], "[Step] " + descriptions[i]);
}

TEST(GenerateBlockRegistry, AGeneratorsOwnRegistryWinsOverTheShared) {
  ast::BlockNode block;
  // GetCookiesNode suits this test because the shared registry has no row for it: the text form
  // means the shared registry was used, and the echoed operation means the generator's own was.
  block.statements.push_back(ast::StatementNode{.expression = ast::GetCookiesNode{}});
  EchoGenerator shared;
  EXPECT_EQ(cg::generate_block(block, shared), std::vector<std::string>{ast::to_text(block.statements[0].expression)});
  cg::StatementHandlerRegistry own;
  own.register_handler(NodeKind::GetCookiesNode, "_generate_get_cookies");
  EchoGenerator with_own;
  with_own.own = &own;
  EXPECT_EQ(cg::generate_block(block, with_own), std::vector<std::string>{"_generate_get_cookies<GetCookiesNode>"});
  // A block without statements gives no lines at all, unlike a statement with empty code, which
  // gives one empty line.
  EXPECT_TRUE(cg::generate_block(ast::BlockNode{}, with_own).empty());
}

}  // namespace
