/*
 * Turns element selectors and groups of them into text and JSON, and reads them back from JSON.
 * Two policies for kind texts live side by side: reading a field map keeps an unknown kind as
 * text, while building a group from a list looks each text up and relies on the look-up to throw.
 * JSON lists are checked for shape, turned into pairs and passed to the same list builder that
 * typed callers use.
 */
#include "abstract_syntax_tree/action/selector.hpp"

#include "base/pytext.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <stdexcept>

namespace abstract_syntax_tree::action {
namespace {

SelectorKind kind_from_text(std::string text) {
  if (auto member = ui_types::find_by_value<SelectorType>(text)) return *member;
  return text;
}

}  // namespace

// For a text kind the view points into `kind` itself, so the variant must outlive the result.
std::string_view kind_text(const SelectorKind& kind) {
  if (const auto* member = std::get_if<SelectorType>(&kind)) return ui_types::to_value(*member);
  return std::get<std::string>(kind);
}

// The kind is left out and the expression goes under "selector", so selector_from_field_map does
// not accept this form; to_field_map writes the one it reads.
Json Selector::to_dict() const {
  Json out = Json::object();
  out["selector"] = value;
  out["score"] = score;
  out["isXPath"] = isXPath;
  return out;
}

Json Selector::to_runtime_dict() const {
  Json out = Json::object();
  out["isXPath"] = isXPath;
  out["selector"] = value;
  return out;
}

std::string to_text(const Selector& selector) {
  std::string out = "Selector(type=";
  base::pytext::repr_str_to(out, kind_text(selector.type));
  out.append(", value=");
  base::pytext::repr_str_to(out, selector.value);
  out.append(", score=").append(std::to_string(selector.score));
  out.append(", isXPath=").append(base::pytext::bool_repr(selector.isXPath));
  out.push_back(')');
  return out;
}

Json to_field_map(const Selector& selector) {
  Json out = Json::object();
  out["type"] = std::string(kind_text(selector.type));
  out["value"] = selector.value;
  out["score"] = selector.score;
  out["isXPath"] = selector.isXPath;
  return out;
}

Selector selector_from_field_map(const Json& data) {
  if (!data.is_object()) throw std::invalid_argument("Selector: expected an object");
  for (const auto& [key, value] : data.items()) {
    if (key != "type" && key != "value" && key != "score" && key != "isXPath") {
      throw std::invalid_argument("Selector has no field '" + key + "'");
    }
  }
  auto type = data.find("type");
  if (type == data.end() || !type->is_string()) {
    throw std::invalid_argument("Selector.type: expected a string");
  }
  auto value = data.find("value");
  if (value == data.end() || !value->is_string()) {
    throw std::invalid_argument("Selector.value: expected a string");
  }
  // Score and isXPath start from the constructor's defaults, 100 and true, and change only if
  // their keys are present; a null there is an error, not a request for the default.
  Selector selector(kind_from_text(type->get<std::string>()), value->get<std::string>());
  if (auto score = data.find("score"); score != data.end()) {
    if (!score->is_number_integer()) throw std::invalid_argument("Selector.score: expected an integer");
    long long number = score->get<long long>();
    // The value is tested both ways because an unsigned number above the long long range wraps in
    // the signed read: 18446744073709551615 would arrive as -1 and pass the first two comparisons.
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max() ||
        (score->is_number_unsigned() && score->get<unsigned long long>() > std::numeric_limits<int>::max())) {
      throw std::invalid_argument("Selector.score: integer out of range");
    }
    selector.score = static_cast<int>(number);
  }
  if (auto flag = data.find("isXPath"); flag != data.end()) {
    if (!flag->is_boolean()) throw std::invalid_argument("Selector.isXPath: expected a boolean");
    selector.isXPath = flag->get<bool>();
  }
  return selector;
}

void MultiSelector::add_selector(SelectorKind selector_type, std::string value) {
  // isXPath is not passed, so it takes the constructor's default of true.
  selectors.emplace_back(selector_type, std::move(value), 100);
}

MultiSelector MultiSelector::from_list(const std::vector<std::pair<SelectorKind, std::string>>& selector_list) {
  MultiSelector group;
  for (const auto& [kind, value] : selector_list) {
    const auto* text = std::get_if<std::string>(&kind);
    // A text must match a SelectorType value here, so the group built by this function holds enum
    // members and no free texts.
    SelectorType member = text ? ui_types::from_value<SelectorType>(*text) : std::get<SelectorType>(kind);
    group.add_selector(member, value);
  }
  return group;
}

MultiSelector MultiSelector::from_json_list(const Json& selector_list) {
  if (!selector_list.is_array()) throw std::invalid_argument("MultiSelector.from_list: expected a list of pairs");
  std::vector<std::pair<SelectorKind, std::string>> pairs;
  for (std::size_t i = 0; i < selector_list.size(); ++i) {
    const Json& entry = selector_list[i];
    if (!entry.is_array() || entry.size() != 2) {
      throw std::invalid_argument("MultiSelector.from_list: entry " + std::to_string(i) +
                                  " is not a (kind, expression) pair");
    }
    if (!entry[0].is_string() || !entry[1].is_string()) {
      throw std::invalid_argument("MultiSelector.from_list: entry " + std::to_string(i) +
                                  " must hold a kind text and an expression text");
    }
    // Kinds are still plain texts at this point; from_list does the look-up, after the whole array
    // has passed the shape checks.
    pairs.emplace_back(entry[0].get<std::string>(), entry[1].get<std::string>());
  }
  return from_list(pairs);
}

std::string to_text(const MultiSelector& group) {
  std::string out = "MultiSelector(selectors=[";
  for (std::size_t i = 0; i < group.selectors.size(); ++i) {
    if (i) out.append(", ");
    out.append(to_text(group.selectors[i]));
  }
  out.append("], strategy=");
  base::pytext::repr_str_to(out, group.strategy);
  out.append(", timeout_per_selector=").append(base::pytext::float_repr(group.timeout_per_selector));
  out.push_back(')');
  return out;
}

}  // namespace abstract_syntax_tree::action
