#pragma once
// How the validators read the JSON values that the model sends: emptiness as
// a truth test, the text form of a value written into a message, and blank
// texts under Unicode white space.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace surety_agent::validation {

using Json = nlohmann::ordered_json;

// False for null, false, a number equal to zero, the empty text, the empty
// list and the empty map; true for every other value.
bool truthy(const Json& value);

// The text of a value as it is written into a message: a text unchanged,
// everything else in its Python display form (5, 2.5, True, None, ['a'], {'k': 1}).
std::string text_of(const Json& value);

// True when the text holds nothing but white space (or nothing at all).
bool blank(std::string_view text);

// True for a JSON number written without fraction or exponent.
bool is_integer(const Json& value);

}  // namespace surety_agent::validation

namespace surety_agent::validation {

// Equality of two JSON values by content: texts, lists and maps element by
// element (maps whatever their key order), numbers by numeric value (3 equals
// 3.0), booleans only to booleans.
bool json_equal(const Json& a, const Json& b);

}  // namespace surety_agent::validation
