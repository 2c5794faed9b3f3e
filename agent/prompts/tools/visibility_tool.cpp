/*
 * Hands back the first "report_visibility" call's arguments without checking that they form a map.
 */
#include "agent/prompts/tools/visibility_tool.hpp"

#include <nlohmann/json.hpp>

namespace agent::prompts::tools {

std::optional<Json> parse_visibility_tool_call(const Json& tool_calls) {
  return first_call_arguments(tool_calls, "report_visibility");
}

}  // namespace agent::prompts::tools
