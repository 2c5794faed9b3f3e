#pragma once
// Reads "report_observation": the page observer's assessment of the page (page state, blocker, confidence, summary).

#include "agent/prompts/tools/tool_call.hpp"

namespace agent::prompts::tools {

// The arguments of the first "report_observation" call, unchanged; nullopt without one.
// An arguments text that is not valid JSON raises ToolArgumentsDecodeError.
std::optional<Json> parse_page_observer_tool_call(const Json& tool_calls);

}  // namespace agent::prompts::tools
