#pragma once
// How a JSON value of the wrong type is named in a record's error message.

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace abstract_syntax_tree::ui_types {

// "null", "a boolean", "an integer", "a number", "a string", "an array", "an object".
std::string_view json_kind(const nlohmann::ordered_json& value);

}  // namespace abstract_syntax_tree::ui_types
