// Conversions of page-level steps (navigation, history, dialogs, tabs,
// frames, waits, page reads), of service calls (HTTP API, database, visual
// snapshot) and of steps that carry logic (loops, if/else, stores,
// assertions, arithmetic, scripts).

#include "abstract_syntax_tree/convertor/action_to_ast.hpp"
#include "abstract_syntax_tree/convertor/support.hpp"
#include "base/pytext.hpp"

namespace abstract_syntax_tree::convertor {

using namespace support;
namespace a = action;

namespace {

// Turns recorded page, service and logic actions into syntax tree statements. A converter fills
// one node from the action's fields, resolving data values where needed, then wraps it through
// one(), which yields a single plain statement, or through stored_or_plain, which also takes the
// output name. Where a value needs statements of its own, as in navigation and scripts, those
// enter the list first and the node that uses them comes last. Some steps also leave a trace in
// the converter: a requested import, a fresh variable name, or an entry in action_data_map that
// links an action id to its variable.
Statements one(Node expression) {
  Statements out;
  out.push_back(statement(std::move(expression)));
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Service calls

Statements ActionToASTConverter::_convert_api_call(const a::ApiAction& a) {
  // The defaults are texts on purpose: the generators hand them on as the
  // request's text forms ("{}" headers, a "30000" time-out).
  node::ApiNode api{
      .method = _action_field_to_expr(a.method, "GET"),
      .url = _action_field_to_expr(a.url, ""),
      .headers = _action_field_to_expr(a.headers, "{}"),
      .body = _action_field_to_expr(a.body, ""),
      .params = _action_field_to_expr(a.params, "{}"),
      .authorization = _action_field_to_expr(a.authorization, "{}"),
      .timeout = _action_field_to_expr(a.timeout, "30000"),
      .verify = a.verify,
      .profile_id = a.profile_id,
  };
  // The output name is not set on the node, so this argument is the only way it reaches the
  // resulting statement.
  return stored_or_plain(std::move(api), a.output_variable);
}

// Works like the API call: an unset field falls back to a text default, so an unset time-out
// becomes the text "10000", not a number. The profile id bypasses that fallback and is copied as
// recorded.
Statements ActionToASTConverter::_convert_db_query(const a::DbQueryAction& a) {
  node::DbQueryNode query{
      .query = _action_field_to_expr(a.query, ""),
      .db_id = _action_field_to_expr(a.db_id, ""),
      .db_name = _action_field_to_expr(a.db_name, ""),
      .timeout = _action_field_to_expr(a.timeout, "10000"),
      .tunnel_id = _action_field_to_expr(a.tunnel_id, ""),
      .auth_header = _action_field_to_expr(a.auth_header, ""),
      .vantor_url = _action_field_to_expr(a.vantor_url, ""),
      .profile_id = a.profile_id,
  };
  return stored_or_plain(std::move(query), a.output_variable);
}

Statements ActionToASTConverter::_convert_visaro_screenshot(const a::VisaroScreenshotAction& a) {
  // The name becomes a quoted literal, so home is emitted as "home" and not as an identifier. It
  // is built before the import is requested, so an exception here would leave no import behind.
  Node name = expr(json_text(a.name));
  // The import entry carries its own alias, so generated code has to call the function by the
  // short name after "as".
  require_import(ImportNode{
      .module = "corvenna_playwright_driver",
      .imports = {"visaro_snapshot_async as visaro_snapshot"},
  });
  return one(node::VisaroScreenshotNode{.name = std::move(name), .profile_id = a.profile_id});
}

// ---------------------------------------------------------------------------
// Navigation, history, dialogs, tabs, frames

Statements ActionToASTConverter::_convert_navigate(const a::NavigateAction& a) {
  // The profile travels inside the page expression; the call keeps the
  // default profile.
  std::string page = page_object(a.profile_id);
  // Resolving the address yields two things: the expression to pass on and the statements that
  // must run before it. A missing address is handled by require_data_value, which gets the field's
  // name as a label.
  auto [url, out] = _resolve_text_or_variable(require_data_value(a.url, "NavigateAction.url"));
  // Appended after the resolver's statements, because the url expression may refer to a name that
  // they define.
  out.push_back(statement(node::FunctionCallNode{
      .object = std::move(page),
      .method = "get",
      .args = {std::move(url)},
  }));
  return out;
}

// These three steps read nothing from their action, so the parameter is unnamed and the node keeps
// its default fields, including any profile.
Statements ActionToASTConverter::_convert_refresh(const a::RefreshAction&) { return one(node::RefreshNode{}); }
Statements ActionToASTConverter::_convert_go_back(const a::GoBackAction&) { return one(node::GoBackNode{}); }
Statements ActionToASTConverter::_convert_go_forward(const a::GoForwardAction&) {
  return one(node::GoForwardNode{});
}

// All three fields are forwarded as recorded; the prompt value is not checked against the dialog
// type, so a reader of the node has to decide when it applies.
Statements ActionToASTConverter::_convert_js_dialog(const a::JsDialogAction& a) {
  return one(node::JsDialogNode{
      .dialog_action = a.dialog_action, .dialog_type = a.dialog_type, .prompt_value = a.prompt_value});
}

Statements ActionToASTConverter::_convert_new_tab(const a::NewTabAction& a) {
  // Stays empty when no usable address was recorded, which lets the node tell "open a tab" from
  // "open a tab at this address".
  Value url;
  if (const auto* text = std::get_if<std::string>(&a.url)) {
    // A plain address is taken as the literal it spells.
    if (!base::pytext::strip(*text).empty()) url = expr(json_text(*text));
  } else {
    const DataValue& data = std::get<DataValue>(a.url);
    // Either a non-empty static text or a reference is enough. Only emptiness is tested here, so a
    // static text of spaces still counts as an address, while the plain text branch above strips
    // first and drops it.
    if ((data.static_value && !data.static_value->empty()) || data.reference) {
      url = _resolve_data_value(data);
    }
  }
  return one(node::NewTabNode{.url = std::move(url), .tab_identifier = std::nullopt, .profile_id = a.profile_id});
}

// Index and identifier are both handed on without choosing between them, so precedence is up to
// whoever reads the node. Closing a tab follows the same rule.
Statements ActionToASTConverter::_convert_switch_tab(const a::SwitchTabAction& a) {
  return one(node::SwitchTabNode{
      .tab_index = a.tab_index, .tab_identifier = a.tab_identifier, .profile_id = a.profile_id});
}

Statements ActionToASTConverter::_convert_close_tab(const a::CloseTabAction& a) {
  return one(node::CloseTabNode{
      .tab_index = a.tab_index, .tab_identifier = a.tab_identifier, .profile_id = a.profile_id});
}

Statements ActionToASTConverter::_convert_switch_frame(const a::SwitchFrameAction& a) {
  // A frame path enters that path; no path (or an empty one) means the top
  // document, so the step returns there.
  const bool to_top = !(a.frame_info && a.frame_info->has_hops());
  // The recorded path is kept even when it has no hops. With no frame info the value is empty and
  // to_top is true; with info but no hops the value is present and to_top is still true, so the
  // flag, not the value, tells where to go.
  Value path = a.frame_info ? Value(*a.frame_info) : Value{};
  return one(node::FrameSwitchNode{
      .frame_info_list = std::move(path), .switch_using_default_content = to_top, .timeout_per_frame = 5.0});
}

// ---------------------------------------------------------------------------
// Waits and page reads

node::WaitNode ActionToASTConverter::_convert_wait(const a::WaitAction& a) {
  // Returns the bare node, unlike the other converters here, so the caller has to wrap it before
  // adding it to a statement list.
  return node::WaitNode{.timeout_ms = a.timeout_ms, .profile_id = a.profile_id};
}

Statements ActionToASTConverter::_convert_wait_until(const a::WaitUntilAction& a) {
  Value query;
  // A data value becomes a resolved expression, while a plain query stays an unquoted string
  // value. The two forms remain distinguishable in the node, so do not turn the text into an
  // expression here without changing its readers.
  if (const auto* data = std::get_if<DataValue>(&a.query)) {
    query = _resolve_data_value(*data);
  } else {
    query = std::get<std::string>(a.query);
  }
  return one(node::WaitUntilNode{.query = std::move(query), .timeout = a.timeout, .profile_id = a.profile_id});
}

Statements ActionToASTConverter::_convert_wait_for_load(const a::WaitForLoadAction& a) {
  return one(node::WaitForLoadNode{.state = a.state, .profile_id = a.profile_id});
}

Statements ActionToASTConverter::_convert_get_url(const a::GetUrlAction& a) {
  // The output name is passed twice: once inside the node and once to the wrapper that builds the
  // statement. Keep both in step; title and window count do the same.
  return stored_or_plain(
      node::GetUrlNode{.output_variable = a.output_variable, .code_js = a.code_js, .profile_id = a.profile_id},
      a.output_variable);
}

Statements ActionToASTConverter::_convert_get_title(const a::GetTitleAction& a) {
  return stored_or_plain(
      node::GetTitleNode{.output_variable = a.output_variable, .code_js = a.code_js, .profile_id = a.profile_id},
      a.output_variable);
}

Statements ActionToASTConverter::_convert_get_window_count(const a::GetWindowCountAction& a) {
  return stored_or_plain(node::GetWindowCountNode{.output_variable = a.output_variable, .profile_id = a.profile_id},
                         a.output_variable);
}

// ---------------------------------------------------------------------------
// Logic

Statements ActionToASTConverter::_convert_while(const a::WhileAction& a) {
  // The body is converted by the same machinery as top-level steps, so loops and conditions can
  // nest. The loop condition, in contrast, is used as the expression text it already is, with no
  // quoting or resolving.
  BlockNode body = convert_nested(a.body_actions);
  return one(node::WhileNode{
      .condition = expr(a.condition),
      .body = std::move(body),
      .max_iterations = a.max_iterations,
      .settle_ms = a.settle_ms,
      .profile_id = a.profile_id,
  });
}

Statements ActionToASTConverter::_convert_condition(const a::ConditionalAction& a) {
  Node condition = _resolve_data_value(a.condition_value);
  // Separate statements fix the order: the true branch is converted before the false one, whatever
  // order the node's initializers have.
  BlockNode true_block = convert_nested(a.true_actions);
  BlockNode false_block = convert_nested(a.false_actions);
  std::optional<BlockNode> else_block;
  // An empty false list leaves else_block unset, so "no else" differs from an else with an empty
  // block. With two true actions and no false ones, the node gets a true block and no false block.
  if (!a.false_actions.empty()) else_block = std::move(false_block);
  return one(node::ConditionalNode{
      .condition = std::move(condition), .true_block = std::move(true_block), .false_block = std::move(else_block)});
}

// Besides emitting the variable, this records its name under the action id. A second store with
// the same id replaces the earlier name in the map.
Statements ActionToASTConverter::_convert_store(const a::StoreAction& a) {
  Statements out = one(node::TestLevelVariableNode{
      .name = a.variable_name,
      .value = _resolve_data_value(a.value),
      .condition_expression = a.condition_expression,
      .profile_id = a.profile_id,
  });
  // Recorded only once the statement exists, so a failed resolution leaves
  // the map as it was.
  action_data_map[a.action_id] = a.variable_name;
  return out;
}

// The tree goes through as_map with the field's name as a label. The description stays optional
// here, so a missing one is not turned into an empty text.
Statements ActionToASTConverter::_convert_assertion(const a::AssertionAction& a) {
  return one(node::AssertionNode{
      .assertion_tree = as_map(a.assertion_tree, "AssertionAction.assertion_tree"),
      .description = _desc_as_str(a.description),
      .return_result = a.return_result,
  });
}

Statements ActionToASTConverter::_convert_mathematical(const a::MathmaticAction& a) {
  // The description is carried as a general value, not reduced to text as in the assertion above.
  return stored_or_plain(node::MathmaticNode{
                             .mathmatic_tree = as_map(a.mathmatic_tree, "MathmaticAction.mathmatic_tree"),
                             .description = as_value(a.description),
                         },
                         a.output_variable);
}

Statements ActionToASTConverter::_convert_javascript(const a::JavaScriptAction& a) {
  Statements out;
  Node script;
  // The script comes in three shapes: plain text and static data are both quoted into a literal,
  // while a dynamic value is looked up into a variable first. A static value that is missing gives
  // an empty literal.
  if (const auto* text = std::get_if<std::string>(&a.script)) {
    script = expr(in_double_quotes(*text));
  } else if (const DataValue& data = std::get<DataValue>(a.script); data.is_dynamic()) {
    // If the fresh name were variable_value_1, the lookup would fill variable_value_1 and the
    // script expression would be just that name, unquoted. A dynamic value must have its reference
    // set, since it is dereferenced unchecked.
    std::string name = take_name("variable_value_");
    out.push_back(lookup_statement(name, data.reference->variable_name.value_or(std::string()),
                                   data.reference->default_value, EmptyDefault::kOmitted));
    // The name may be moved only now, because the lookup statement above still needed it.
    script = expr(std::move(name));
  } else {
    script = expr(in_double_quotes(data.static_value.value_or(std::string())));
  }
  Statements result =
      stored_or_plain(node::JavaScriptNode{.script = std::move(script), .profile_id = a.profile_id}, a.output_variable);
  // The script's statement goes behind the lookup, if there is one, so the variable exists when
  // the script uses it. The front element is taken unchecked, so the wrapper must return at least
  // one statement.
  out.push_back(std::move(result.front()));
  return out;
}

}  // namespace abstract_syntax_tree::convertor
