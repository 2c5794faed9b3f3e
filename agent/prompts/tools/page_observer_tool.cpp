/*
 * Fetches the page observer's answer through first_call_arguments, with no check of its keys.
 */
#include "agent/prompts/tools/page_observer_tool.hpp"

#include <nlohmann/json.hpp>

namespace agent::prompts::tools {

std::optional<Json> parse_page_observer_tool_call(const Json& tool_calls) {
  return first_call_arguments(tool_calls, "report_observation");
}

}  // namespace agent::prompts::tools
