#include "agent/prompts/tools/vision_tool.hpp"

#include <nlohmann/json.hpp>

namespace agent::prompts::tools {

std::optional<Json> parse_vision_tool_call(const Json& tool_calls) {
  const Json* call = find_call(tool_calls, "report_coordinates");
  if (!call) return std::nullopt;
  Json arguments = call_arguments(*call);
  for (const char* key : {"x", "y"}) {
    const Json* value = argument(arguments, key);
    // Some models answer a point as a one-element list (or a whole polyline).
    if (value && value->is_array() && !value->empty()) {
      Json first = value->front();
      arguments[key] = std::move(first);
    }
  }
  return arguments;
}

}  // namespace agent::prompts::tools
