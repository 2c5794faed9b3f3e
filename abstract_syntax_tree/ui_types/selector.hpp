/*
 * Lists the kinds of selector and ties each to an upper-case name and a lower-case text value.
 */
#pragma once
// The kind of text an element selector holds.

#include "abstract_syntax_tree/ui_types/enum_support.hpp"

namespace abstract_syntax_tree::ui_types {

enum class SelectorType {
  CSS,
  XPATH,
  TEXT,
  ID,
  CLASS,
};

template <>
struct EnumTraits<SelectorType> {
  static constexpr std::string_view type_name = "SelectorType";
  // An enumerator added without a row here still compiles, so extend the table and its size
  // together.
  static constexpr std::array<EnumEntry<SelectorType>, 5> entries{{
      {SelectorType::CSS, "CSS", "css"},
      {SelectorType::XPATH, "XPATH", "xpath"},
      {SelectorType::TEXT, "TEXT", "text"},
      {SelectorType::ID, "ID", "id"},
      {SelectorType::CLASS, "CLASS", "class"},
  }};
};

}  // namespace abstract_syntax_tree::ui_types
