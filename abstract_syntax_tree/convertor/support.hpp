#pragma once
// Small building blocks shared by the conversion files; not part of the
// package surface.

#include "abstract_syntax_tree/convertor/action_to_ast.hpp"

#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace abstract_syntax_tree::convertor::support {

using action::OptTextOrValue;
using action::TextOrValue;

// json.dumps of one text with the default settings: ASCII only, "\u00e9".
std::string json_text(std::string_view text);
// The raw text between two added double quotes, nothing escaped: the form in
// which look-up names and defaults and literal scripts travel to generators.
std::string in_double_quotes(std::string_view text);

inline Node expr(Value value) { return node::ExpressionNode{.value = std::move(value)}; }
inline StatementNode statement(Node expression) {
  return StatementNode{.expression = std::move(expression)};
}

// Presence: set and not empty. A data value description always counts.
template <class T>
bool present(const std::optional<std::vector<T>>& list) {
  return list.has_value() && !list->empty();
}
inline bool present(const std::optional<std::string>& text) { return text.has_value() && !text->empty(); }
inline bool present(const OptTextOrValue& value) {
  if (!value) return false;
  if (const auto* text = std::get_if<std::string>(&*value)) return !text->empty();
  return true;
}

// The recorded description or value as a node field value: None, the text,
// or the data value itself.
Value as_value(const OptTextOrValue& value);
Value as_value(const TextOrValue& value);
// A text field of a node that the record declares as text: the text, or
// the plain reading of a data value, or the empty text.
std::string as_text(const OptTextOrValue& value);

// How a look-up writes the default of a reference.
enum class EmptyDefault {
  kQuoted,   // only an absent default is left out; the empty one gives two quotes
  kOmitted,  // an absent or empty default is left out
};

// `name = resolve_variable("<variable>", "<default>")` as a statement.
StatementNode lookup_statement(const std::string& name, const std::string& variable_name,
                               const std::optional<std::string>& default_value, EmptyDefault rule);
inline StatementNode lookup_statement(const std::string& name, const node::VariableReferenceNode& reference,
                                      EmptyDefault rule) {
  return lookup_statement(name, reference.name, reference.default_value, rule);
}

// `TestLevelVariableNode(name, node)` when `name` is set, else the node itself.
Statements stored_or_plain(Node query, const std::optional<std::string>& name);

// The record of the class a kind's conversion expects. A record of another
// class carrying that kind lacks the fields the conversion reads.
template <class R>
const R& record_as(const Action& action) {
  if (const R* record = std::get_if<R>(&static_cast<const action::ActionVariant&>(action))) return *record;
  throw std::invalid_argument(std::string(R::kName) + " expected for " + "ActionType." +
                              std::string(ui_types::to_name(action.type())) + ", got " +
                              std::string(action.record_name()));
}

// "__DRIVER_GETTER__('<profile_id>')": the page of a browser profile as the
// receiver of a call. The id stands unescaped inside a quoted argument of
// generated code, so an id that could end that argument (a quote, a
// backslash, a closing parenthesis, a control character) is refused with
// std::invalid_argument rather than written.
std::string page_object(const std::string& profile_id);

// The data value that a value field must hold by the time it is converted.
const DataValue& require_data_value(const TextOrValue& value, std::string_view field);

// A recorded JSON map (a tree, a modifier map) as a node map.
node::ValueMap as_map(const action::AnyValue& value, std::string_view field);

}  // namespace abstract_syntax_tree::convertor::support
