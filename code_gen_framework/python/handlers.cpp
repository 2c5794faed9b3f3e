/*
 * Turns the statements of a block into lines of script text. For each statement, the block walker
 * asks a registry for the first table row that admits the node's kind, and the registry passes
 * that row's operation name to the generator, which runs it and returns code. The walker then
 * splits that code into lines, after the step comment and log line if the statement has a real
 * description. The generator is handed in on each call and the registry keeps no reference to it,
 * so one constant registry can serve many generators.
 */
#include "code_gen_framework/python/handlers.hpp"

#include <algorithm>

namespace code_gen_framework::python {

namespace {

using K = NodeKind;

// Built once, on the first call, and copied into each registry, so changing a registry's rows
// leaves this table as it is. Nothing here checks the names against a generator: a misspelt one
// shows up only when a node of that kind is rendered.
const std::vector<StatementHandlerRegistry::Row>& default_rows() {
  static const std::vector<StatementHandlerRegistry::Row> rows{
      {K::VariableNode, "_generate_variable"},
      {K::FunctionCallNode, "_generate_function_call"},
      // A find-element node ends at the generator's find-element operation
      // through its function-call operation.
      {K::FindElementNode, "_generate_function_call"},
      {K::ChainedCallNode, "_generate_chained_call"},
      {K::DriverAttributeNode, "_generate_driver_attribute"},
      {K::FrameSwitchNode, "_generate_frame_switch"},
      {K::ScrollNode, "_generate_scroll"},
      {K::ClickNode, "_generate_click"},
      {K::HoverNode, "_generate_hover"},
      {K::VisionQueryNode, "_generate_vision_query"},
      {K::TextualQueryNode, "_generate_textual_query"},
      {K::TextualAnalyzerQueryNode, "_generate_textual_analyzer"},
      {K::AssertionNode, "_generate_assertion"},
      {K::MathmaticNode, "_generate_mathmatic"},
      {K::ResolveVariableNode, "_generate_resolve_variable"},
      {K::ConditionalNode, "_generate_conditional"},
      {K::WaitNode, "_generate_wait"},
      {K::ClearAtCoordinateNode, "_generate_clear_at_coordinate"},
      {K::ClickAtCoordinateNode, "_generate_click_at_coordinate"},
      {K::HoverAtCoordinateNode, "_generate_hover_at_coordinate"},
      {K::DragDropNode, "_generate_drag_drop"},
      {K::DragDropAtCoordinateNode, "_generate_drag_drop_at_coordinate"},
      {K::FillNode, "_generate_fill"},
      {K::SelectNode, "_generate_select"},
      {K::GetUrlNode, "_generate_get_url"},
      {K::GetTitleNode, "_generate_get_title"},
      {K::GetWindowCountNode, "_generate_get_window_count"},
      {K::WaitForLoadNode, "_generate_wait_for_load"},
      {K::JavaScriptNode, "_generate_javascript"},
      {K::ApiNode, "_generate_api"},
      {K::DbQueryNode, "_generate_db_query"},
      {K::PellanCliNode, "_generate_pellan_cli"},
      {K::PressKeyNode, "_generate_press_key"},
      {K::TestLevelVariableNode, "_generate_test_level_variable"},
      {K::TryExceptNode, "_generate_try_except"},
      {K::WaitUntilNode, "_generate_wait_until"},
      {K::ExpressionNode, "_generate_expression"},
      {K::WhileNode, "_generate_while"},
      {K::NewTabNode, "_generate_new_tab"},
      {K::SwitchTabNode, "_generate_switch_tab"},
      {K::CloseTabNode, "_generate_close_tab"},
      {K::RefreshNode, "_generate_refresh"},
      {K::JsDialogNode, "_generate_js_dialog"},
      {K::GoBackNode, "_generate_go_back"},
      {K::GoForwardNode, "_generate_go_forward"},
      {K::ScrollIntoViewNode, "_generate_scroll_into_view"},
      {K::VisaroScreenshotNode, "_generate_visaro_screenshot"},
      {K::ElementDragNode, "_generate_element_drag"},
      {K::NetworkQueryNode, "_generate_network_query"},
      {K::NetworkAssertionNode, "_generate_network_assertion"},
      {K::SetInputFilesNode, "_generate_set_input_files"},
  };
  return rows;
}

// Writes text for a single-quoted Python literal, so double quotes pass through unchanged. Each
// input character is handled once, which keeps an added backslash from being escaped again: it's
// becomes it\'s.
void append_escaped_for_log(std::string& out, std::string_view desc) {
  for (char c : desc) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
}

}  // namespace

std::string_view NodeType::name() const {
  // The base flag is tested first because the base type's kind_ is only a default value and names
  // no real choice.
  return base_ ? std::string_view("ASTNode") : abstract_syntax_tree::node::kind_name(kind_);
}

StatementHandlerRegistry::StatementHandlerRegistry() { _register_default_handlers(); }

void StatementHandlerRegistry::_register_default_handlers() { handlers_ = default_rows(); }

void StatementHandlerRegistry::register_handler(NodeType node_type, std::string method_name) {
  for (Row& row : handlers_) {
    // Compares for equality, not with admits(), so registering a kind never overwrites a base row,
    // nor the reverse.
    if (row.type == node_type) {
      row.method_name = std::move(method_name);
      return;
    }
  }
  // Position matters: a base row added here catches just the kinds that no earlier row admits,
  // while a kind added after a base row is never reached.
  handlers_.push_back(Row{node_type, std::move(method_name)});
}

// The returned view points into the row's own string, so it must not be kept across a change to
// the rows.
std::optional<std::string_view> StatementHandlerRegistry::get_handler_method_name(
    const Node& expression) const {
  if (!expression.has_value()) return std::nullopt;
  const NodeKind kind = expression.kind();
  for (const Row& row : handlers_) {
    if (row.type.admits(kind)) return std::string_view(row.method_name);
  }
  return std::nullopt;
}

std::string StatementHandlerRegistry::handle(const Node& expression,
                                             CodeGeneratorProtocol& generator) const {
  const auto name = get_handler_method_name(expression);
  // An empty method name counts as no handler, so registering one makes that kind fall back to its
  // text form.
  if (!name || name->empty()) return abstract_syntax_tree::node::to_text(expression);
  auto code = generator.call_handler(*name, expression);
  // Only nullopt means that the operation is missing; an empty string is a valid result and passes
  // through.
  if (!code) {
    throw MissingHandlerError("'" + std::string(generator.generator_name()) +
                              "' object has no attribute '" + std::string(*name) + "'");
  }
  return std::move(*code);
}

std::string StatementHandlerRegistry::handle(const Value& expression,
                                             CodeGeneratorProtocol& generator) const {
  if (const std::string* text = expression.as_text()) return *text;
  if (const Node* node = expression.as_node()) return handle(*node, generator);
  return abstract_syntax_tree::node::to_text(expression);
}

// Created on first use; the const reference keeps callers from registering rows that would affect
// every generator using the default.
const StatementHandlerRegistry& statement_registry() {
  static const StatementHandlerRegistry registry;
  return registry;
}

// Only a plain blank or a double quote counts: "click button" passes, "click_button" does not, nor
// does a text whose only white space is a tab.
bool _is_step_description(std::string_view desc) {
  return desc.find('"') != std::string_view::npos || desc.find(' ') != std::string_view::npos;
}

std::vector<std::string> generate_block(const BlockNode& block, CodeGeneratorProtocol& generator) {
  const StatementHandlerRegistry* own = generator.statement_registry();
  const StatementHandlerRegistry& registry = own ? *own : statement_registry();
  std::vector<std::string> lines;
  for (const StatementNode& statement : block.statements) {
    if (statement.description && !statement.description->empty() &&
        _is_step_description(*statement.description)) {
      const std::string& desc = *statement.description;
      std::string comment = "# ";
      for (char c : desc) {
        // A raw line break would end the Python comment and leave the rest of the description as
        // code. "a\r\nb" becomes "# a b" here, while the log line keeps both characters as
        // escapes.
        if (c == '\n') comment.push_back(' ');
        else if (c != '\r') comment.push_back(c);
      }
      std::string log = "print('[Step] ";
      append_escaped_for_log(log, desc);
      log += "')";
      lines.push_back(std::move(comment));
      lines.push_back(std::move(log));
    }
    const std::string code = registry.handle(statement.expression, generator);
    // Empty pieces are kept: "a\n\nb" gives three lines, "a\n" gives "a" and an empty line, and
    // empty code still gives one empty line.
    std::size_t start = 0;
    while (true) {
      const std::size_t end = code.find('\n', start);
      if (end == std::string::npos) {
        lines.emplace_back(code.substr(start));
        break;
      }
      lines.emplace_back(code.substr(start, end - start));
      start = end + 1;
    }
  }
  return lines;
}

}  // namespace code_gen_framework::python
