#pragma once
// Reads "report_extracted_value": a value extracted while a contradiction between assertion results is resolved.

#include "agent/prompts/tools/tool_call.hpp"

namespace agent::prompts::tools {

// The arguments of the first "report_extracted_value" call, unchanged; nullopt without one.
// An arguments text that is not valid JSON raises ToolArgumentsDecodeError.
std::optional<Json> parse_extraction_tool_call(const Json& tool_calls);

}  // namespace agent::prompts::tools
