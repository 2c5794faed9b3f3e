#pragma once
// Turns recorded actions into the program tree that every script generator
// renders.
//
// One converter serves one action executor for the executor's whole life and
// its state is never reset: invented variable names keep counting across all
// programs it produces (so they never repeat), and an import that one step
// required stays in every later program. Loop bodies and if/else branches are
// converted by a fresh converter each, whose names start again at 0.
//
// A conversion that cannot build its statements throws std::invalid_argument
// with a message naming the record class ("HoverAction requires either
// selector or coordinates"), before it takes any name. The converter catches
// nothing: the executor reports the failing action with the error's message.
//
// Text meant for the generated script is stored as ready source text in
// `ExpressionNode.value`, in fixed forms the generators rely on: a static
// value as its JSON text (ASCII only); a test variable's name and default in a
// look-up, and a literal script, as the raw text between two added double
// quotes (the generators strip them and quote again); the condition and label
// of a failure-routing call as Python string literals.

#include "abstract_syntax_tree/action/base.hpp"
#include "abstract_syntax_tree/action/data.hpp"
#include "abstract_syntax_tree/action/selector.hpp"
#include "abstract_syntax_tree/node/base.hpp"
#include "abstract_syntax_tree/node/program.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace abstract_syntax_tree::convertor {

using action::Action;
using action::DataValue;
using node::BlockNode;
using node::ImportNode;
using node::Node;
using node::ProgramNode;
using node::StatementNode;
using node::Value;

using Statements = std::vector<StatementNode>;

// The inputs of a selector-fallback statement: an ordered group of selectors
// tried one after the other, the kind of step to perform on the first element
// found, and that kind's parameters. No recorded action carries this shape.
struct MultiSelectorStep {
  action::MultiSelector selector;
  action::ActionType type = action::ActionType::CLICK;
  std::optional<ui_types::FrameInfoList> frame_info;
  std::string action_id = action::new_action_id();
  // Typing steps.
  std::optional<DataValue> text;
  bool clear_first = true;
  // Extraction steps.
  std::optional<std::string> extract_type;
  std::optional<std::string> attribute_name;
  std::optional<std::string> store_as;
};

class ActionToASTConverter {
 public:
  ActionToASTConverter() = default;

  // A new program whose main block holds the statements of every action in
  // order and whose imports hold every import this converter has required so
  // far. An error ends the call; what earlier actions did to the state stays.
  ProgramNode convert_actions_to_program(const std::vector<Action>& actions);
  // The statements of every action in order, without a program.
  Statements convert_actions(const std::vector<Action>& actions);
  // A new program around `statements`, with the required imports.
  ProgramNode get_program_node_for_statements(Statements statements);

  // The statements of one action: the frame entry, the statements of its
  // kind, the frame exit; the first non-frame statement carries the step
  // label, every non-frame statement the step attributes, and under a
  // failure condition each non-frame statement is wrapped in its own routing
  // try block.
  Statements _convert_action(const Action& action);

  // --- Shared value and element operations ---------------------------------
  // The description as plain text: unchanged when it is not a data value;
  // else the reference's default (dynamic) or the literal, null when empty.
  static std::optional<std::string> _desc_as_str(const action::OptTextOrValue& desc);
  // An ExpressionNode with the JSON text of a literal, or a
  // VariableReferenceNode for a reference. Throws for a value holding neither.
  static Node _resolve_data_value(const DataValue& data_value);
  // For a literal: its expression and no statements. For a reference: the
  // invented variable's name as plain text and the look-up statement that
  // assigns it.
  std::pair<Value, Statements> _resolve_text_or_variable(const DataValue& data_value);
  // The invented element variable's name and the statement that locates the
  // element into it.
  std::pair<std::string, Statements> _build_find_and_variable(
      const std::optional<std::vector<action::Selector>>& selector, Value description,
      const std::string& profile_id);
  // A map entry or the clipboard text, resolved for embedding in a node.
  Value _resolve_storage_value(const action::AnyOrData& value, Statements& statements);
  // One request field: the JSON text of `default_text` when absent, the
  // resolution of a data value, the JSON text of a plain text.
  static Node _action_field_to_expr(const action::OptTextOrValue& field, std::string_view default_text);

  // --- Per-kind conversions --------------------------------------------------
  Statements _convert_click(const action::ClickAction& a);
  Statements _build_plain_click_subtree(const action::ClickAction& a);
  Statements _convert_hover(const action::HoverAction& a);
  Statements _convert_drag_drop(const action::DragDropAction& a);

  Statements _convert_clear(const action::ClearAction& a);
  Statements _convert_search(const action::SearchAction& a);
  Statements _convert_type(const action::TypeAction& a);
  Statements _convert_fill(const action::FillAction& a);
  Statements _convert_sendkeys(const action::SendKeysAction& a);

  Statements _convert_scroll(const action::ScrollAction& a);
  Statements _convert_scroll_into_view(const action::ScrollIntoViewAction& a);
  // Built on request only: no action kind is routed here.
  Statements _convert_multi_selector_action(const MultiSelectorStep& a);

  Statements _convert_select(const action::SelectAction& a);
  Statements _convert_upload_file(const action::UploadFileAction& a);
  struct UploadPaths {
    Statements statements;
    Value file_path;   // None, an ExpressionNode, or a local variable's name
    Value file_paths;  // None, or a list of ExpressionNodes and local names
  };
  UploadPaths _resolve_upload_file_paths(const action::UploadFileAction& a);
  void _maybe_require_pathlib(const action::UploadFileAction& a);

  Statements _convert_api_call(const action::ApiAction& a);
  Statements _convert_db_query(const action::DbQueryAction& a);
  Statements _convert_visaro_screenshot(const action::VisaroScreenshotAction& a);

  Statements _convert_navigate(const action::NavigateAction& a);
  Statements _convert_refresh(const action::RefreshAction& a);
  Statements _convert_go_back(const action::GoBackAction& a);
  Statements _convert_go_forward(const action::GoForwardAction& a);
  Statements _convert_js_dialog(const action::JsDialogAction& a);
  Statements _convert_new_tab(const action::NewTabAction& a);
  Statements _convert_switch_tab(const action::SwitchTabAction& a);
  Statements _convert_close_tab(const action::CloseTabAction& a);
  Statements _convert_switch_frame(const action::SwitchFrameAction& a);
  node::WaitNode _convert_wait(const action::WaitAction& a);
  Statements _convert_wait_until(const action::WaitUntilAction& a);
  Statements _convert_wait_for_load(const action::WaitForLoadAction& a);
  Statements _convert_get_url(const action::GetUrlAction& a);
  Statements _convert_get_title(const action::GetTitleAction& a);
  Statements _convert_get_window_count(const action::GetWindowCountAction& a);

  Statements _convert_while(const action::WhileAction& a);
  Statements _convert_condition(const action::ConditionalAction& a);
  Statements _convert_store(const action::StoreAction& a);
  Statements _convert_assertion(const action::AssertionAction& a);
  Statements _convert_mathematical(const action::MathmaticAction& a);
  Statements _convert_javascript(const action::JavaScriptAction& a);

  Statements _convert_vision_query(const action::VisionQueryAction& a);
  Statements _convert_textual_query(const action::TextualQueryAction& a);
  Statements _convert_textual_analyzer(const action::TextualAnalyzerQueryAction& a);
  Statements _convert_network_query(const action::NetworkQueryAction& a);
  Statements _convert_network_assertion(const action::NetworkAssertionAction& a);
  Statements _convert_devtools_network_query(const action::DevToolsNetworkQueryAction& a);
  Statements _convert_api_calls_query(const action::ApiCallsQueryAction& a);
  Statements _convert_devtools_console_query(const action::DevToolsConsoleQueryAction& a);
  Statements _convert_devtools_cookies_query(const action::DevToolsCookiesQueryAction& a);
  Statements _convert_devtools_storage_query(const action::DevToolsStorageQueryAction& a);
  Statements _convert_devtools_performance_query(const action::DevToolsPerformanceQueryAction& a);
  Statements _convert_devtools_clipboard_query(const action::DevToolsClipboardQueryAction& a);

  Statements _convert_set_cookies(const action::SetCookiesAction& a);
  Statements _convert_delete_cookies(const action::DeleteCookiesAction& a);
  Statements _convert_clear_cookies(const action::ClearCookiesAction& a);
  Statements _convert_get_cookies(const action::GetCookiesAction& a);
  Statements _convert_set_local_storage(const action::SetLocalStorageAction& a);
  Statements _convert_delete_local_storage(const action::DeleteLocalStorageAction& a);
  Statements _convert_clear_local_storage(const action::ClearLocalStorageAction& a);
  Statements _convert_set_clipboard(const action::SetClipboardAction& a);
  Statements _convert_paste_clipboard(const action::PasteClipboardAction& a);
  Statements _convert_clear_clipboard(const action::ClearClipboardAction& a);

  // --- State -----------------------------------------------------------------
  // The number of the next invented name ("element_", "variable_value_");
  // every invented name takes it and raises it by one.
  std::int64_t variable_counter = 0;
  // Action id to the name under which a store step keeps its value.
  std::unordered_map<std::string, std::string> action_data_map;
  // Import lines the converted statements need beyond every generator's own
  // header, one entry per module, in order of first need.
  std::vector<ImportNode> _required_imports;

 private:
  std::string take_name(std::string_view prefix);
  void require_import(ImportNode import);
  // The main block of `actions` converted by a fresh converter that starts
  // from a copy of this one's store map.
  BlockNode convert_nested(const std::vector<Action>& actions);
};

}  // namespace abstract_syntax_tree::convertor
