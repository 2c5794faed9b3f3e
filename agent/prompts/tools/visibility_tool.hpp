#pragma once
// Reads "report_visibility": the standalone visibility check's verdict.

#include "agent/prompts/tools/tool_call.hpp"

namespace agent::prompts::tools {

// The arguments of the first "report_visibility" call, unchanged; nullopt without one.
// An arguments text that is not valid JSON raises ToolArgumentsDecodeError.
std::optional<Json> parse_visibility_tool_call(const Json& tool_calls);

}  // namespace agent::prompts::tools
