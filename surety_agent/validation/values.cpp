/*
 * Reads JSON values by their stored type. nlohmann keeps signed, unsigned and floating numbers as
 * separate types, so truthy and json_equal treat each kind on its own instead of casting them all
 * to one.
 */
#include "surety_agent/validation/values.hpp"

#include "base/pytext.hpp"

#include <nlohmann/json.hpp>

namespace surety_agent::validation {

bool truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<long long>() != 0;
    case Json::value_t::number_unsigned: return value.get<unsigned long long>() != 0;
    case Json::value_t::number_float: return value.get<double>() != 0.0;
    case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
    // Only the size counts for a list or map, so [0] is true although its element is not.
    case Json::value_t::array:
    case Json::value_t::object: return !value.empty();
    default: return true;
  }
}

std::string text_of(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return base::pytext::str(value);
}

bool blank(std::string_view text) { return base::pytext::strip(text).empty(); }

bool is_integer(const Json& value) { return value.is_number_integer(); }

}  // namespace surety_agent::validation

namespace surety_agent::validation {

bool json_equal(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) {
    if (a.is_number_float() || b.is_number_float()) return a.get<double>() == b.get<double>();
    if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<unsigned long long>() == b.get<unsigned long long>();
    // One side is signed and the other unsigned. The sign is tested before the cast, because -1
    // cast to unsigned long long becomes 18446744073709551615 and would equal that number.
    if (a.is_number_unsigned() != b.is_number_unsigned()) {
      const Json& u = a.is_number_unsigned() ? a : b;
      const Json& s = a.is_number_unsigned() ? b : a;
      return s.get<long long>() >= 0 && static_cast<unsigned long long>(s.get<long long>()) == u.get<unsigned long long>();
    }
    return a.get<long long>() == b.get<long long>();
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!json_equal(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    // With equal sizes, finding each key of a in b proves that the key sets match; without this
    // test {"k": 1} would equal {"k": 1, "m": 2}.
    if (a.size() != b.size()) return false;
    for (const auto& [k, v] : a.items()) {
      auto it = b.find(k);
      if (it == b.end() || !json_equal(v, *it)) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace surety_agent::validation
