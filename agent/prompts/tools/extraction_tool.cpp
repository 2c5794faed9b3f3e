/*
 * Fetches the reported value's arguments through first_call_arguments, with no check of their
 * keys.
 */
#include "agent/prompts/tools/extraction_tool.hpp"

#include <nlohmann/json.hpp>

namespace agent::prompts::tools {

std::optional<Json> parse_extraction_tool_call(const Json& tool_calls) {
  return first_call_arguments(tool_calls, "report_extracted_value");
}

}  // namespace agent::prompts::tools
