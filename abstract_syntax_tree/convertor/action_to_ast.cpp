// The converter frame: programs, the dispatch by action kind, frame switches,
// step labels and attributes, failure routing, and the value operations every
// conversion shares.

#include "abstract_syntax_tree/convertor/action_to_ast.hpp"

#include "abstract_syntax_tree/action/library.hpp"
#include "abstract_syntax_tree/convertor/support.hpp"
#include "base/pytext.hpp"

#include <nlohmann/json.hpp>

namespace abstract_syntax_tree::convertor {

namespace pytext = base::pytext;
using namespace support;
using action::ActionType;

// ---------------------------------------------------------------------------
// Support

namespace support {

// Gives a double-quoted JSON string literal with non-ASCII characters escaped. The reserve covers
// the two quotes; escapes may still make the string grow.
std::string json_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  pytext::dumps_str_to(out, text, /*ensure_ascii=*/true);
  return out;
}

// Adds the two quotes and nothing else: the text between them is copied byte for byte, where
// json_text would escape it.
std::string in_double_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  out.append(text);
  out.push_back('"');
  return out;
}

// An absent field becomes an empty Value, which stays distinct from a Value holding an empty text.
Value as_value(const OptTextOrValue& value) {
  if (!value) return Value{};
  return as_value(*value);
}

// A DataValue is carried over whole. Nothing is resolved here, so a reference is still a reference
// in the resulting tree.
Value as_value(const TextOrValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return Value(*text);
  return Value(std::get<DataValue>(value));
}

// Flattens a field to a string and so loses the difference between absent and empty: both give an
// empty string. A DataValue is read through _desc_as_str, which means a reference yields its
// default text, not the variable's name.
std::string as_text(const OptTextOrValue& value) {
  if (!value) return {};
  if (const auto* text = std::get_if<std::string>(&*value)) return *text;
  return ActionToASTConverter::_desc_as_str(value).value_or(std::string());
}

StatementNode lookup_statement(const std::string& name, const std::string& variable_name,
                               const std::optional<std::string>& default_text, EmptyDefault rule) {
  Value default_value;
  // The rule matters only for a default that is present but empty: kQuoted turns it into a pair of
  // quotes, any other rule leaves default_value unset, as if no default had been recorded. A
  // default such as abc is quoted under either rule.
  if (default_text && (rule == EmptyDefault::kQuoted || !default_text->empty())) {
    default_value = expr(in_double_quotes(*default_text));
  }
  node::ResolveVariableNode resolve{
      .variable_name = expr(in_double_quotes(variable_name)),
      .default_value = std::move(default_value),
  };
  return statement(node::VariableNode{.name = name, .value = std::move(resolve)});
}

// Either way exactly one statement comes back: the query as the value of a test-level variable
// when there is a name to store it under, or the query standing alone.
Statements stored_or_plain(Node query, const std::optional<std::string>& name) {
  Statements out;
  if (present(name)) {
    out.push_back(statement(node::TestLevelVariableNode{.name = *name, .value = std::move(query)}));
  } else {
    out.push_back(statement(std::move(query)));
  }
  return out;
}

std::string page_object(const std::string& profile_id) {
  // driver_getter_call writes the id unescaped between single quotes and parentheses, so
  // characters that would end or alter that text are refused before it is built. The loop reads
  // unsigned bytes on purpose: where char is signed, a UTF-8 byte such as 0xC3 would be negative,
  // fall below 0x20 and be refused as a control character.
  for (unsigned char c : profile_id) {
    if (c == '\'' || c == '\\' || c == ')' || c < 0x20 || c == 0x7f) {
      throw std::invalid_argument("profile_id " + pytext::repr_str(profile_id) +
                                  " cannot stand in generated code");
    }
  }
  return driver_getter_call(profile_id);
}

// The result refers into `value`, so it must not be kept longer than the field it came from. The
// field name serves only the error message.
const DataValue& require_data_value(const TextOrValue& value, std::string_view field) {
  if (const auto* data = std::get_if<DataValue>(&value)) return *data;
  throw std::invalid_argument(std::string(field) + " must be a DataValue, not a plain text");
}

node::ValueMap as_map(const action::AnyValue& value, std::string_view field) {
  Value converted = node::value_from_json(value.json());
  // The map is moved out of the local converted value, which is dropped afterwards. Any JSON that
  // does not convert to a map, a list for example, ends in the throw below.
  if (node::ValueMap* map = converted.as_map()) return std::move(*map);
  throw std::invalid_argument(std::string(field) + " must be a map");
}

}  // namespace support

// ---------------------------------------------------------------------------
// State helpers

std::string ActionToASTConverter::take_name(std::string_view prefix) {
  // One counter serves all prefixes, so numbers are not consecutive within a prefix: with the
  // counter at 3, an "element_" request gives element_3 and a following "variable_value_" request
  // gives variable_value_4. The counter holds the next free number.
  std::string name(prefix);
  name += std::to_string(variable_counter);
  ++variable_counter;
  return name;
}

void ActionToASTConverter::require_import(ImportNode import) {
  for (const ImportNode& held : _required_imports) {
    // The module name alone decides what counts as a duplicate. The import registered first is
    // kept, the later one is dropped, and the list stays in order of first need.
    if (held.module == import.module) return;
  }
  _required_imports.push_back(std::move(import));
}

// Converts the actions of an inner block with a separate converter, which has its own import list
// and must therefore be handed action_data_map. Only the main block is returned; the imports
// travel through require_import instead.
BlockNode ActionToASTConverter::convert_nested(const std::vector<Action>& actions) {
  ActionToASTConverter nested;
  nested.action_data_map = action_data_map;
  ProgramNode program = nested.convert_actions_to_program(actions);
  // A nested step's import (a snapshot inside a loop, say) is needed by the
  // enclosing script, which is the only one a generator writes.
  for (ImportNode& import : nested._required_imports) require_import(std::move(import));
  // The copies in program.imports are dropped with `program`. The explicit move is needed because
  // a member of a local object is not moved implicitly on return.
  return std::move(program.main);
}

// ---------------------------------------------------------------------------
// Programs

ProgramNode ActionToASTConverter::convert_actions_to_program(const std::vector<Action>& actions) {
  ProgramNode program;
  for (const Action& action : actions) {
    Statements converted = _convert_action(action);
    auto& main = program.main.statements;
    main.insert(main.end(), std::make_move_iterator(converted.begin()),
                std::make_move_iterator(converted.end()));
  }
  // This has to follow the loop, since conversions register their imports as they run. The list is
  // copied, not moved, so the converter still holds it for its next program or for an enclosing
  // converter to collect.
  program.imports.insert(program.imports.end(), _required_imports.begin(), _required_imports.end());
  return program;
}

// Returns bare statements; imports they need stay in _required_imports. Pass the statements to
// get_program_node_for_statements on the same converter to get a program that carries those
// imports.
Statements ActionToASTConverter::convert_actions(const std::vector<Action>& actions) {
  Statements out;
  for (const Action& action : actions) {
    Statements converted = _convert_action(action);
    out.insert(out.end(), std::make_move_iterator(converted.begin()),
               std::make_move_iterator(converted.end()));
  }
  return out;
}

// Takes over the statements as the whole main block. The imports are those this converter has
// gathered so far, so call it after the conversions whose statements it receives.
ProgramNode ActionToASTConverter::get_program_node_for_statements(Statements statements) {
  ProgramNode program;
  program.main.statements = std::move(statements);
  program.imports.insert(program.imports.end(), _required_imports.begin(), _required_imports.end());
  return program;
}

// ---------------------------------------------------------------------------
// Dispatch

namespace {

// Frame information without hops counts as no frame. _convert_action asks this both before and
// after the dispatch, so the entering and the leaving switch appear together or not at all.
bool in_frame(const action::BaseAction& base) {
  return base.frame_info.has_value() && base.frame_info->has_hops();
}

// Goes by the kind of node and not by its origin: a FrameSwitchNode returned by a conversion is
// passed over just like the pair that _convert_action adds around a step.
bool is_frame_switch(const StatementNode& statement) {
  return statement.expression.is<node::FrameSwitchNode>();
}

// The step label: the description's plain reading, the empty text when there
// is nothing to read.
std::string step_label(const action::OptTextOrValue& description) {
  if (!description) return {};
  if (const auto* text = std::get_if<std::string>(&*description)) return *text;
  const DataValue& value = std::get<DataValue>(*description);
  // A reference takes precedence here: if both forms are set, the label is the reference's default
  // text and the static value is ignored. A reference without a default gives an empty label.
  const std::optional<std::string>& reading =
      value.is_dynamic() ? value.reference->default_value : value.static_value;
  return reading.value_or(std::string());
}

// Builds a try block around one statement whose handler calls _route_failure with the condition,
// the caught exception and the step label. Both literals must arrive already quoted, because expr
// receives them as code. The name _failure_exc has to be the same in the argument list and in the
// except block, or the handler would refer to an unbound variable.
StatementNode route_failure_wrapper(StatementNode inner, const std::string& condition_literal,
                                    const std::string& label_literal) {
  node::FunctionCallNode route{
      .object = std::nullopt,
      .method = "_route_failure",
      .args = {expr(condition_literal), expr("_failure_exc"), expr(label_literal)},
  };
  node::BlockNode handler;
  handler.statements.push_back(statement(std::move(route)));
  node::TryExceptNode wrapper;
  wrapper.try_block.statements.push_back(std::move(inner));
  wrapper.except_blocks.push_back(node::ExceptBlock{
      .exception_type = "Exception", .variable_name = "_failure_exc", .block = std::move(handler)});
  return statement(std::move(wrapper));
}

}  // namespace

// Converts one step in a fixed order: enter the frame, dispatch by kind, leave the frame, label,
// copy the attributes, and last wrap for failure routing. Labels and attributes must be set before
// wrapping, because afterwards the real statement sits inside a try block and the loops here would
// reach only the wrapper.
Statements ActionToASTConverter::_convert_action(const Action& action) {
  const action::BaseAction& base = action.base();
  Statements statements;

  // The entering switch is pushed before the dispatch so that look-ups and element searches set up
  // by the conversion also run inside the frame.
  if (in_frame(base)) {
    statements.push_back(statement(node::FrameSwitchNode{
        .frame_info_list = *base.frame_info,
        .switch_using_default_content = false,
        .timeout_per_frame = 5.0,
    }));
  }

  auto append = [&statements](Statements converted) {
    statements.insert(statements.end(), std::make_move_iterator(converted.begin()),
                      std::make_move_iterator(converted.end()));
  };
  namespace a = action;
  // The kind in the base record selects both the concrete record type and the conversion. A new
  // kind needs a case here; without one it falls into the default and is refused at run time.
  switch (base.type) {
    case ActionType::CLICK: append(_convert_click(record_as<a::ClickAction>(action))); break;
    case ActionType::TYPE: append(_convert_type(record_as<a::TypeAction>(action))); break;
    case ActionType::FILL: append(_convert_fill(record_as<a::FillAction>(action))); break;
    case ActionType::SEARCH: append(_convert_search(record_as<a::SearchAction>(action))); break;
    case ActionType::HOVER: append(_convert_hover(record_as<a::HoverAction>(action))); break;
    case ActionType::NAVIGATE: append(_convert_navigate(record_as<a::NavigateAction>(action))); break;
    case ActionType::SWITCH_TAB: append(_convert_switch_tab(record_as<a::SwitchTabAction>(action))); break;
    case ActionType::CLOSE_TAB: append(_convert_close_tab(record_as<a::CloseTabAction>(action))); break;
    case ActionType::NEW_TAB: append(_convert_new_tab(record_as<a::NewTabAction>(action))); break;
    case ActionType::VISION_QUERY:
      append(_convert_vision_query(record_as<a::VisionQueryAction>(action)));
      break;
    case ActionType::TEXTUAL_QUERY:
      append(_convert_textual_query(record_as<a::TextualQueryAction>(action)));
      break;
    case ActionType::CLEAR: append(_convert_clear(record_as<a::ClearAction>(action))); break;
    case ActionType::STORE: append(_convert_store(record_as<a::StoreAction>(action))); break;
    case ActionType::CONDITION: append(_convert_condition(record_as<a::ConditionalAction>(action))); break;
    case ActionType::SWITCH_FRAME:
      append(_convert_switch_frame(record_as<a::SwitchFrameAction>(action)));
      break;
    case ActionType::SCROLL: append(_convert_scroll(record_as<a::ScrollAction>(action))); break;
    case ActionType::WAIT:
      // This conversion yields a single node where the others yield a statement list, so it is
      // wrapped and pushed directly instead of going through `append`.
      statements.push_back(statement(_convert_wait(record_as<a::WaitAction>(action))));
      break;
    case ActionType::ASSERTION: append(_convert_assertion(record_as<a::AssertionAction>(action))); break;
    case ActionType::MATHEMATICAL_OPERATION:
      append(_convert_mathematical(record_as<a::MathmaticAction>(action)));
      break;
    case ActionType::SELECT: append(_convert_select(record_as<a::SelectAction>(action))); break;
    case ActionType::GET_URL: append(_convert_get_url(record_as<a::GetUrlAction>(action))); break;
    case ActionType::GET_TITLE: append(_convert_get_title(record_as<a::GetTitleAction>(action))); break;
    case ActionType::GET_WINDOW_COUNT:
      append(_convert_get_window_count(record_as<a::GetWindowCountAction>(action)));
      break;
    case ActionType::WAIT_FOR_LOAD:
      append(_convert_wait_for_load(record_as<a::WaitForLoadAction>(action)));
      break;
    case ActionType::EVALUATE_JS: append(_convert_javascript(record_as<a::JavaScriptAction>(action))); break;
    case ActionType::API_CALL: append(_convert_api_call(record_as<a::ApiAction>(action))); break;
    case ActionType::DB_QUERY: append(_convert_db_query(record_as<a::DbQueryAction>(action))); break;
    case ActionType::SEND_KEYS: append(_convert_sendkeys(record_as<a::SendKeysAction>(action))); break;
    case ActionType::DRAG_DROP: append(_convert_drag_drop(record_as<a::DragDropAction>(action))); break;
    case ActionType::WAIT_UNTIL: append(_convert_wait_until(record_as<a::WaitUntilAction>(action))); break;
    case ActionType::WHILE: append(_convert_while(record_as<a::WhileAction>(action))); break;
    case ActionType::REFRESH: append(_convert_refresh(record_as<a::RefreshAction>(action))); break;
    case ActionType::JS_DIALOG: append(_convert_js_dialog(record_as<a::JsDialogAction>(action))); break;
    case ActionType::GO_BACK: append(_convert_go_back(record_as<a::GoBackAction>(action))); break;
    case ActionType::GO_FORWARD: append(_convert_go_forward(record_as<a::GoForwardAction>(action))); break;
    case ActionType::SCROLL_INTO_VIEW:
      append(_convert_scroll_into_view(record_as<a::ScrollIntoViewAction>(action)));
      break;
    case ActionType::VISARO_SCREENSHOT:
      append(_convert_visaro_screenshot(record_as<a::VisaroScreenshotAction>(action)));
      break;
    case ActionType::DRIVER_QUERY:
      append(_convert_network_query(record_as<a::NetworkQueryAction>(action)));
      break;
    case ActionType::NETWORK_ASSERTION:
      append(_convert_network_assertion(record_as<a::NetworkAssertionAction>(action)));
      break;
    case ActionType::UPLOAD_FILE: append(_convert_upload_file(record_as<a::UploadFileAction>(action))); break;
    case ActionType::TEXTUAL_ANALYZER:
      append(_convert_textual_analyzer(record_as<a::TextualAnalyzerQueryAction>(action)));
      break;
    case ActionType::DEVTOOLS_NETWORK_QUERY:
      append(_convert_devtools_network_query(record_as<a::DevToolsNetworkQueryAction>(action)));
      break;
    case ActionType::API_CALLS_QUERY:
      append(_convert_api_calls_query(record_as<a::ApiCallsQueryAction>(action)));
      break;
    case ActionType::DEVTOOLS_CONSOLE_QUERY:
      append(_convert_devtools_console_query(record_as<a::DevToolsConsoleQueryAction>(action)));
      break;
    case ActionType::DEVTOOLS_COOKIES_QUERY:
      append(_convert_devtools_cookies_query(record_as<a::DevToolsCookiesQueryAction>(action)));
      break;
    case ActionType::DEVTOOLS_STORAGE_QUERY:
      append(_convert_devtools_storage_query(record_as<a::DevToolsStorageQueryAction>(action)));
      break;
    case ActionType::DEVTOOLS_PERFORMANCE_QUERY:
      append(_convert_devtools_performance_query(record_as<a::DevToolsPerformanceQueryAction>(action)));
      break;
    case ActionType::SET_COOKIES: append(_convert_set_cookies(record_as<a::SetCookiesAction>(action))); break;
    case ActionType::DELETE_COOKIES:
      append(_convert_delete_cookies(record_as<a::DeleteCookiesAction>(action)));
      break;
    case ActionType::CLEAR_COOKIES:
      append(_convert_clear_cookies(record_as<a::ClearCookiesAction>(action)));
      break;
    case ActionType::GET_COOKIES: append(_convert_get_cookies(record_as<a::GetCookiesAction>(action))); break;
    case ActionType::SET_LOCAL_STORAGE:
      append(_convert_set_local_storage(record_as<a::SetLocalStorageAction>(action)));
      break;
    case ActionType::DELETE_LOCAL_STORAGE:
      append(_convert_delete_local_storage(record_as<a::DeleteLocalStorageAction>(action)));
      break;
    case ActionType::CLEAR_LOCAL_STORAGE:
      append(_convert_clear_local_storage(record_as<a::ClearLocalStorageAction>(action)));
      break;
    case ActionType::SET_CLIPBOARD:
      append(_convert_set_clipboard(record_as<a::SetClipboardAction>(action)));
      break;
    case ActionType::PASTE_CLIPBOARD:
      append(_convert_paste_clipboard(record_as<a::PasteClipboardAction>(action)));
      break;
    case ActionType::CLEAR_CLIPBOARD:
      append(_convert_clear_clipboard(record_as<a::ClearClipboardAction>(action)));
      break;
    case ActionType::DEVTOOLS_CLIPBOARD_QUERY:
      append(_convert_devtools_clipboard_query(record_as<a::DevToolsClipboardQueryAction>(action)));
      break;
    // These kinds are known but have no conversion, and share the error with unlisted values. The
    // exception discards the statements gathered for this step, including an entering frame
    // switch.
    case ActionType::CLICK_DRAG:
    case ActionType::EXTRACT:
    case ActionType::INPUT:
    case ActionType::OPEN:
    case ActionType::SCROLL_ELEMENT_PIXELS:
    default:
      throw std::invalid_argument("Unsupported action type: ActionType." +
                                  std::string(ui_types::to_name(base.type)));
  }

  // The empty hop list together with the default-content flag makes this the way back out. It
  // comes after all converted statements, so the next step starts outside the frame.
  if (in_frame(base)) {
    statements.push_back(statement(node::FrameSwitchNode{
        .frame_info_list = node::ValueList{},
        .switch_using_default_content = true,
    }));
  }

  const std::string label = step_label(base.description);
  // Only the first statement that is not a frame switch gets the label: in [switch, A, B, switch]
  // that is A, and B keeps the description it came with. The loop stops there so that a step is
  // announced once.
  for (StatementNode& s : statements) {
    if (is_frame_switch(s)) continue;
    s.description = label;
    break;
  }

  const bool routed = present(base.failure_condition);
  // Unlike the label, these settings go to each statement of the step except frame switches. A
  // setting the record lacks is not written, so whatever the conversion or the node's default put
  // there stays. optional_flag can only be turned on here, not off.
  for (StatementNode& s : statements) {
    if (is_frame_switch(s)) continue;
    if (base.timeout_ms) s.timeout_ms = *base.timeout_ms;
    if (routed) s.failure_condition = *base.failure_condition;
    if (base.instruction_id) s.instruction_id = *base.instruction_id;
    if (base.retries) s.retries = *base.retries;
    if (base.retries_delay) s.retries_delay = *base.retries_delay;
    if (base.optional_flag) s.optional_flag = true;
  }

  if (!routed) return statements;

  // The texts become quoted literals once and are shared by all wrappers of the step, so a failure
  // in any of its statements reports the same condition and label.
  const std::string condition_literal = pytext::repr_str(*base.failure_condition);
  const std::string label_literal = pytext::repr_str(label);
  Statements wrapped;
  wrapped.reserve(statements.size());
  for (StatementNode& s : statements) {
    // Frame switches stay outside the try blocks and each remaining statement gets its own:
    // [switch, A, B, switch] becomes [switch, try A, try B, switch]. The order is unchanged.
    if (is_frame_switch(s)) {
      wrapped.push_back(std::move(s));
    } else {
      wrapped.push_back(route_failure_wrapper(std::move(s), condition_literal, label_literal));
    }
  }
  return wrapped;
}

// ---------------------------------------------------------------------------
// Values and elements

std::optional<std::string> ActionToASTConverter::_desc_as_str(const action::OptTextOrValue& desc) {
  if (!desc) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&*desc)) return *text;
  const DataValue& value = std::get<DataValue>(*desc);
  const std::optional<std::string>& reading =
      value.is_dynamic() ? value.reference->default_value : value.static_value;
  // An empty reading of a DataValue counts as no description, while an empty plain text was
  // already returned as it stands above. Callers that need a string supply their own fallback, as
  // as_text does.
  if (reading && !reading->empty()) return reading;
  return std::nullopt;
}

// Turns a data value into an expression node: a literal becomes a JSON-quoted text, a reference a
// VariableReferenceNode. The static form is tested first and wins if both are set, the reverse of
// the precedence used for descriptions.
Node ActionToASTConverter::_resolve_data_value(const DataValue& data_value) {
  if (data_value.is_static()) return expr(json_text(*data_value.static_value));
  if (data_value.is_dynamic()) {
    return node::VariableReferenceNode{
        .name = data_value.reference->variable_name.value_or(std::string()),
        .default_value = data_value.reference->default_value,
    };
  }
  throw std::invalid_argument("DataValue holds neither a static value nor a reference");
}

// Returns the value together with the statements that must run before it is used. A literal needs
// none; a reference is looked up into a fresh variable, and the caller has to emit that setup
// ahead of the statement that uses the name.
std::pair<Value, Statements> ActionToASTConverter::_resolve_text_or_variable(const DataValue& data_value) {
  Node resolved = _resolve_data_value(data_value);
  const auto* reference = resolved.get_if<node::VariableReferenceNode>();
  if (!reference) return {Value(std::move(resolved)), {}};
  std::string name = take_name("variable_value_");
  Statements setup;
  // kQuoted keeps an empty default as a quoted empty text, so the look-up still has a default.
  // `name` is used here before it is moved into the result.
  setup.push_back(lookup_statement(name, *reference, EmptyDefault::kQuoted));
  return {Value(std::move(name)), std::move(setup)};
}

// Returns the name of a fresh element variable and the one statement that fills it by a search.
// The caller must place that statement before any use of the name; the search itself is only
// described here, not run.
std::pair<std::string, Statements> ActionToASTConverter::_build_find_and_variable(
    const std::optional<std::vector<action::Selector>>& selector, Value description,
    const std::string& profile_id) {
  node::FindElementNode find{.selector = selector, .description = std::move(description), .profile_id = profile_id};
  std::string name = take_name("element_");
  Statements setup;
  setup.push_back(statement(node::VariableNode{.name = name, .value = std::move(find)}));
  return {std::move(name), std::move(setup)};
}

// Appends any look-up it needs to the caller's `statements` instead of returning it, so call it
// before pushing the statement that uses the result. Plain JSON keeps its structure as a converted
// value.
Value ActionToASTConverter::_resolve_storage_value(const action::AnyOrData& value, Statements& statements) {
  if (const auto* plain = std::get_if<action::AnyValue>(&value)) return node::value_from_json(plain->json());
  const DataValue& data = std::get<DataValue>(value);
  // A static text is handed on as a plain value without the JSON quoting that _resolve_data_value
  // would add.
  if (data.is_static()) return Value(*data.static_value);
  const Node resolved = _resolve_data_value(data);  // throws for a value holding neither
  std::string name = take_name("variable_value_");
  statements.push_back(lookup_statement(name, resolved.as<node::VariableReferenceNode>(), EmptyDefault::kQuoted));
  // The variable name is returned as an expression, which sets it apart from the plain text value
  // returned for a static text.
  return expr(std::move(name));
}

// Always gives an expression: the field's own text or data value, or `default_text` when the field
// is absent. A present but empty text is kept and does not trigger the default. A data value
// holding neither form throws in _resolve_data_value.
Node ActionToASTConverter::_action_field_to_expr(const action::OptTextOrValue& field,
                                                 std::string_view default_text) {
  if (!field) return expr(json_text(default_text));
  if (const auto* data = std::get_if<DataValue>(&*field)) return _resolve_data_value(*data);
  return expr(json_text(std::get<std::string>(*field)));
}

}  // namespace abstract_syntax_tree::convertor
