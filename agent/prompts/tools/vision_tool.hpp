#pragma once
// Reads the vision node's answer: the point on the screen that the model
// found for the target ("report_coordinates").

#include "agent/prompts/tools/tool_call.hpp"

namespace agent::prompts::tools {

// The arguments of the first "report_coordinates" call; an `x` or `y` given as
// a non-empty list is replaced by its first element, every other value stays
// as sent. nullopt without a call. Raises ToolCallError for arguments that are
// no map, ToolArgumentsDecodeError for undecodable text.
std::optional<Json> parse_vision_tool_call(const Json& tool_calls);

}  // namespace agent::prompts::tools
