// Conversions of steps that read a value (vision and textual queries, the
// textual analyzer, network queries and assertions, the code queries over the
// run's logs and stores) and of the cookie, local-storage and clipboard steps.
// A query's result is kept under the recorded output name; none of these
// invents a name of its own.

#include "abstract_syntax_tree/convertor/action_to_ast.hpp"
#include "abstract_syntax_tree/convertor/support.hpp"

#include <nlohmann/json.hpp>

namespace abstract_syntax_tree::convertor {

using namespace support;
namespace a = action;

namespace {

// Builds statements for steps that read data or change browser stores. Query converters copy the
// recorded code and options into a node and pass it with the output name to stored_or_plain; steps
// without a result use one(). Setting cookies, local storage or the clipboard differs: the values
// are resolved first with the statement list at hand, and the final step is appended after
// whatever the resolver added. The helpers settle how text is quoted, which matters because
// descriptions use JSON escaping while a textual query's return type does not.
Statements one(Node expression) {
  Statements out;
  out.push_back(statement(std::move(expression)));
  return out;
}

// A query text as an expression: a data value resolved, anything else as the
// JSON text of the text (the empty text when nothing was recorded).
Node query_text_expr(const a::OptTextOrValue& value) {
  if (value) {
    // The resolver is called through the class and needs no converter object, which is why this
    // helper can be a free function.
    if (const auto* data = std::get_if<DataValue>(&*value)) return ActionToASTConverter::_resolve_data_value(*data);
    return expr(json_text(std::get<std::string>(*value)));
  }
  return expr(json_text(""));
}

// Only double quotes are escaped: the textual query's return type is read
// back by the generators as written between the quotes.
std::string dq_escaped(std::string_view text) {
  std::string out;
  // The two extra characters are the enclosing quotes. Each escaped quote adds one more, so the
  // string may still grow past the reserved size.
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    // The text a"b becomes "a\"b", but a\b keeps its single backslash and a line break stays a
    // line break. JSON quoting would change both, so json_text is no substitute here.
    if (c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Converts recorded JSON values one by one and keeps their order; an empty input gives an empty
// list, not an absent one.
node::ValueList json_list(const std::vector<a::AnyValue>& values) {
  node::ValueList out;
  out.reserve(values.size());
  for (const a::AnyValue& value : values) out.push_back(node::value_from_json(value.json()));
  return out;
}

// Shared body for the queries whose nodes hold just code, its JavaScript form, an output name and
// a description. Callers name the node type and the action type is deduced. Inside the template,
// Node means that concrete type and hides the general Node used by the helpers above. The
// designated initializers require each node type to declare these fields in this order.
template <class Node, class Action>
Statements code_query(const Action& a) {
  // A missing output name becomes an empty text in the node, but the wrapper receives the optional
  // itself and can still tell missing from empty.
  return stored_or_plain(Node{.code = a.code,
                              .code_js = a.code_js,
                              .output_variable = a.output_variable_name.value_or(std::string()),
                              .description = as_text(a.description)},
                         a.output_variable_name);
}

}  // namespace

// ---------------------------------------------------------------------------
// Queries

Statements ActionToASTConverter::_convert_vision_query(const a::VisionQueryAction& a) {
  // Both texts go through JSON quoting here, so a return type a\b is written with a doubled
  // backslash, unlike in the textual query, where it stays single.
  return stored_or_plain(node::VisionQueryNode{
                             .description = query_text_expr(a.description),
                             .return_type = query_text_expr(a.return_type),
                             .expected_value = a.expected_value,
                             .code_js = a.code_js,
                         },
                         a.output_variable_name);
}

Statements ActionToASTConverter::_convert_textual_query(const a::TextualQueryAction& a) {
  Value return_type;
  // Null covers two cases, no return type at all and a plain text one. The else branch below has
  // to separate them again before it reads the text.
  const auto* data = a.return_type ? std::get_if<DataValue>(&*a.return_type) : nullptr;
  if (data) {
    return_type = _resolve_data_value(*data);
  } else {
    // With nothing recorded the expression is a pair of double quotes around nothing, so the
    // node's return type is set in every case.
    return_type = expr(dq_escaped(a.return_type ? std::get<std::string>(*a.return_type) : std::string()));
  }
  // Stays unset unless present() accepts the recorded selectors, so a reader can tell "no
  // selectors" from a list. That check also guards the dereferences below.
  std::optional<node::ValueList> selectors;
  if (present(a.selector)) {
    node::ValueList list;
    list.reserve(a.selector->size());
    // Each selector is flattened to its dictionary form and then to a node value. The recorded
    // order is kept.
    for (const a::Selector& selector : *a.selector) list.push_back(node::value_from_json(selector.to_dict()));
    selectors = std::move(list);
  }
  return stored_or_plain(node::TextualQueryNode{
                             .description = query_text_expr(a.description),
                             .return_type = std::move(return_type),
                             .expected_value = a.expected_value,
                             .code_js = a.code_js,
                             .selector = std::move(selectors),
                             .selected_attribute_name = a.selected_attribute_name,
                             .regex_pattern = a.regex_pattern,
                         },
                         a.output_variable_name);
}

// The node's output name and description are plain texts, so a missing one turns into an empty
// text. The assertion's converter, in contrast, keeps a missing description as missing.
Statements ActionToASTConverter::_convert_textual_analyzer(const a::TextualAnalyzerQueryAction& a) {
  // The wrapped page function and its locators replay exactly as recorded:
  // locator i feeds element argument i.
  return stored_or_plain(node::TextualAnalyzerQueryNode{
                             .wrapped_js = a.wrapped_js,
                             .locators = a.locators,
                             .operator_ = a.operator_,
                             .transforms = a.transforms,
                             .query = a.query,
                             .expected_value = a.expected_value,
                             .needs_unit_conversion = a.needs_unit_conversion,
                             .output_variable = a.output_variable_name.value_or(std::string()),
                             .description = _desc_as_str(a.description).value_or(std::string()),
                         },
                         a.output_variable_name);
}

// The output variable is used in its recorded form for both the node and the wrapper, without the
// empty-text fallback of the neighbouring queries. Polling interval and maximum time are copied
// without comparing them to each other.
Statements ActionToASTConverter::_convert_network_query(const a::NetworkQueryAction& a) {
  return stored_or_plain(node::NetworkQueryNode{
                             .method = a.method,
                             .url = a.url,
                             .index = a.index,
                             .network_log_id = a.network_log_id,
                             .output_variable = a.output_variable,
                             .polling_interval = a.polling_interval,
                             .max_polling_time = a.max_polling_time,
                             .profile_id = a.profile_id,
                         },
                         a.output_variable);
}

// An assertion has no output name, so it becomes a plain statement; return_result is only carried
// along in the node.
Statements ActionToASTConverter::_convert_network_assertion(const a::NetworkAssertionAction& a) {
  return one(node::NetworkAssertionNode{
      .assertion_tree = as_map(a.assertion_tree, "NetworkAssertionAction.assertion_tree"),
      .return_result = a.return_result,
      .profile_id = a.profile_id,
  });
}

// Written out instead of using code_query because its node also needs the two flags for WebSocket
// and server-sent events, which the shared helper does not set.
Statements ActionToASTConverter::_convert_devtools_network_query(const a::DevToolsNetworkQueryAction& a) {
  return stored_or_plain(node::DevToolsNetworkQueryNode{
                             .code = a.code,
                             .code_js = a.code_js,
                             .output_variable = a.output_variable_name.value_or(std::string()),
                             .description = as_text(a.description),
                             .uses_websocket = a.uses_websocket,
                             .uses_sse = a.uses_sse,
                         },
                         a.output_variable_name);
}

// This and the five converters below differ only in the node type, which is what selects the
// source the recorded code runs over. A query that needs an extra field can no longer use the
// shared helper.
Statements ActionToASTConverter::_convert_api_calls_query(const a::ApiCallsQueryAction& a) {
  return code_query<node::ApiCallsQueryNode>(a);
}
Statements ActionToASTConverter::_convert_devtools_console_query(const a::DevToolsConsoleQueryAction& a) {
  return code_query<node::DevToolsConsoleQueryNode>(a);
}
Statements ActionToASTConverter::_convert_devtools_cookies_query(const a::DevToolsCookiesQueryAction& a) {
  return code_query<node::DevToolsCookiesQueryNode>(a);
}
Statements ActionToASTConverter::_convert_devtools_storage_query(const a::DevToolsStorageQueryAction& a) {
  return code_query<node::DevToolsStorageQueryNode>(a);
}
Statements ActionToASTConverter::_convert_devtools_performance_query(const a::DevToolsPerformanceQueryAction& a) {
  return code_query<node::DevToolsPerformanceQueryNode>(a);
}
Statements ActionToASTConverter::_convert_devtools_clipboard_query(const a::DevToolsClipboardQueryAction& a) {
  return code_query<node::DevToolsClipboardQueryNode>(a);
}

// ---------------------------------------------------------------------------
// Cookies, local storage, clipboard

Statements ActionToASTConverter::_convert_set_cookies(const a::SetCookiesAction& a) {
  // Collects what the resolver emits for all cookies. The step itself is added last, so a cookie
  // value may refer to a variable set up earlier in this list.
  Statements out;
  node::ValueList cookies;
  cookies.reserve(a.cookies.size());
  for (const a::ValueMap& recorded : a.cookies) {
    node::ValueMap cookie;
    for (const auto& [key, value] : recorded) {
      // Only the entry named "value" goes through the storage resolver. For a cookie with name
      // sid, path / and a referenced value, name and path are converted from JSON directly, and
      // just the value can bring in statements of its own.
      if (key == "value") {
        cookie.set(key, _resolve_storage_value(value, out));
      } else if (const auto* plain = std::get_if<a::AnyValue>(&value)) {
        cookie.set(key, node::value_from_json(plain->json()));
      } else {
        // A data value under another key is stored unresolved, so whoever reads the node has to
        // handle that form.
        cookie.set(key, Value(std::get<DataValue>(value)));
      }
    }
    cookies.push_back(std::move(cookie));
  }
  // One statement sets the whole list, in recorded order. An empty recording still produces the
  // step, with an empty list.
  out.push_back(statement(node::SetCookiesNode{
      .profile_id = a.profile_id, .cookies = std::move(cookies), .description = as_text(a.description)}));
  return out;
}

// The names are passed on unchecked, and an empty list does not turn this into the clear step,
// which has its own node.
Statements ActionToASTConverter::_convert_delete_cookies(const a::DeleteCookiesAction& a) {
  return one(node::DeleteCookiesNode{.profile_id = a.profile_id, .names = a.names, .description = as_text(a.description)});
}

Statements ActionToASTConverter::_convert_clear_cookies(const a::ClearCookiesAction& a) {
  return one(node::ClearCookiesNode{.profile_id = a.profile_id, .description = as_text(a.description)});
}

Statements ActionToASTConverter::_convert_get_cookies(const a::GetCookiesAction& a) {
  // The attributes are arbitrary JSON values and need converting; the field is copied as it is. As
  // in the code queries, a missing output name is empty in the node but still missing for the
  // wrapper.
  return stored_or_plain(node::GetCookiesNode{
                             .profile_id = a.profile_id,
                             .attributes = json_list(a.attributes),
                             .field = a.field,
                             .output_variable = a.output_variable_name.value_or(std::string()),
                             .description = as_text(a.description),
                         },
                         a.output_variable_name);
}

Statements ActionToASTConverter::_convert_set_local_storage(const a::SetLocalStorageAction& a) {
  Statements out;
  node::ValueMap items;
  // Unlike cookies, every item's value is resolved, whatever its key. The keys themselves are
  // taken literally.
  for (const auto& [key, value] : a.items) items.set(key, _resolve_storage_value(value, out));
  // Must follow the loop: the items may use variables that the collected statements define.
  out.push_back(statement(node::SetLocalStorageNode{
      .profile_id = a.profile_id, .items = std::move(items), .description = as_text(a.description)}));
  return out;
}

// Takes the keys as recorded and resolves nothing, so a key cannot come from a variable here.
Statements ActionToASTConverter::_convert_delete_local_storage(const a::DeleteLocalStorageAction& a) {
  return one(node::DeleteLocalStorageNode{.profile_id = a.profile_id, .keys = a.keys, .description = as_text(a.description)});
}

Statements ActionToASTConverter::_convert_clear_local_storage(const a::ClearLocalStorageAction& a) {
  return one(node::ClearLocalStorageNode{.profile_id = a.profile_id, .description = as_text(a.description)});
}

Statements ActionToASTConverter::_convert_set_clipboard(const a::SetClipboardAction& a) {
  Statements out;
  // Resolved before the step is appended, so that supporting statements land ahead of it. Only the
  // text takes this route; the html is copied as recorded and cannot add statements.
  Value text = _resolve_storage_value(a.text, out);
  out.push_back(statement(node::SetClipboardNode{
      .profile_id = a.profile_id, .text = std::move(text), .html = a.html, .description = as_text(a.description)}));
  return out;
}

// Carries no text: the content is whatever the clipboard holds when the step runs, so an earlier
// set or copy has to provide it.
Statements ActionToASTConverter::_convert_paste_clipboard(const a::PasteClipboardAction& a) {
  return one(node::PasteClipboardNode{.profile_id = a.profile_id, .description = as_text(a.description)});
}

Statements ActionToASTConverter::_convert_clear_clipboard(const a::ClearClipboardAction& a) {
  return one(node::ClearClipboardNode{.profile_id = a.profile_id, .description = as_text(a.description)});
}

}  // namespace abstract_syntax_tree::convertor
