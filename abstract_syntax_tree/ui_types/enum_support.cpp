/*
 * Builds and throws the errors for failed enumeration lookups, one function for lookup by value
 * and one for lookup by name, shared by every enumeration type.
 */
#include "abstract_syntax_tree/ui_types/enum_support.hpp"

#include <stdexcept>
#include <string>

namespace abstract_syntax_tree::ui_types {

void throw_invalid_enum_value(std::string_view type_name, std::string_view text) {
  std::string message = "'";
  // The text is copied into the message, so the exception does not depend on the caller's view.
  message.append(text).append("' is not a valid ").append(type_name);
  throw std::invalid_argument(message);
}

void throw_invalid_enum_name(std::string_view type_name, std::string_view text) {
  std::string message = "'";
  message.append(text).append("' is not a member name of ").append(type_name);
  throw std::invalid_argument(message);
}

}  // namespace abstract_syntax_tree::ui_types
