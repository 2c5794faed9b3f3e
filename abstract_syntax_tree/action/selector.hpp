#pragma once
// Element selectors of recorded actions, most preferred first in every list.

#include "abstract_syntax_tree/ui_types/selector.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace abstract_syntax_tree::action {

using Json = nlohmann::ordered_json;
using ui_types::SelectorType;

// The kind is stored exactly as passed: a text stays a text.
using SelectorKind = std::variant<SelectorType, std::string>;

// The text value of a kind: the member's value, or the text itself.
std::string_view kind_text(const SelectorKind& kind);

class Selector {
 public:
  Selector(SelectorType type, std::string value, int score = 100, bool isXPath = true)
      : type(type), value(std::move(value)), score(score), isXPath(isXPath) {}
  Selector(const SelectorKind& type, std::string value, int score = 100, bool isXPath = true)
      : type(type), value(std::move(value)), score(score), isXPath(isXPath) {}

  SelectorKind type;
  std::string value;
  int score;
  bool isXPath;

  // {"selector", "score", "isXPath"}: the serialised form.
  Json to_dict() const;
  // {"isXPath", "selector"}: what the element look-up of generated code takes.
  Json to_runtime_dict() const;

  bool operator==(const Selector&) const = default;
};

// Selector(type='css', value='#login', score=90, isXPath=False)
std::string to_text(const Selector& selector);

// Every attribute under its own name ("type" as its text value), the shape in
// which selectors travel inside recorded actions and program trees.
Json to_field_map(const Selector& selector);
// The inverse; a kind text that is a SelectorType value becomes the member.
// Throws std::invalid_argument naming the offending key.
Selector selector_from_field_map(const Json& data);

struct MultiSelector {
  std::vector<Selector> selectors;
  std::string strategy = "first_found";
  double timeout_per_selector = 2.0;

  // Appends a selector of that kind and expression with score 100.
  void add_selector(SelectorKind selector_type, std::string value);

  // One selector per (kind, expression) pair, in input order, duplicates
  // included; a kind text is looked up by value and an unknown one throws
  // std::invalid_argument.
  static MultiSelector from_list(const std::vector<std::pair<SelectorKind, std::string>>& selector_list);
  // The same from a JSON array of two-item arrays; any other entry throws.
  static MultiSelector from_json_list(const Json& selector_list);

  bool operator==(const MultiSelector&) const = default;
};

// MultiSelector(selectors=[...], strategy='first_found', timeout_per_selector=2.0)
std::string to_text(const MultiSelector& group);

}  // namespace abstract_syntax_tree::action
