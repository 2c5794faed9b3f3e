/*
 * Hands back the first "report_wait_status" call's arguments without checking that they form a
 * map.
 */
#include "agent/prompts/tools/wait_tool.hpp"

#include <nlohmann/json.hpp>

namespace agent::prompts::tools {

std::optional<Json> parse_wait_tool_call(const Json& tool_calls) {
  return first_call_arguments(tool_calls, "report_wait_status");
}

}  // namespace agent::prompts::tools
