#include "agent/prompts/tools/reasoning_tool.hpp"

#include "base/pytext.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>

namespace agent::prompts::tools {

namespace {

// int(value) as Python gives it for the kinds JSON can carry.
long long element_index_of(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      auto u = value.get<std::uint64_t>();
      if (u > std::uint64_t(std::numeric_limits<long long>::max())) break;
      return static_cast<long long>(u);
    }
    case Json::value_t::number_float: {
      double d = std::trunc(value.get<double>());
      // 2^63 is the first double beyond the range; NaN fails both tests.
      if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) break;
      return static_cast<long long>(d);
    }
    case Json::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    case Json::value_t::string:
      if (auto n = base::pytext::parse_int(value.get_ref<const std::string&>())) return *n;
      break;
    default:
      break;
  }
  throw ToolCallError("element_index is not an integer: " + base::pytext::repr(value));
}

}  // namespace

std::optional<Json> parse_reasoning_tool_call(const Json& tool_calls) {
  return first_call_arguments(tool_calls, "decide_action");
}

std::optional<long long> parse_get_select_options_call(const Json& tool_calls) {
  std::size_t at = 0;
  // A call without an index does not count: a later call may carry it.
  while (const Json* call = find_call(tool_calls, "get_select_options", at, &at)) {
    Json arguments = call_arguments(*call);
    const Json* index = argument(arguments, "element_index");
    if (index && !index->is_null()) return element_index_of(*index);
    ++at;
  }
  return std::nullopt;
}

}  // namespace agent::prompts::tools
