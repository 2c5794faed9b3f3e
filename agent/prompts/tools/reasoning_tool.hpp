#pragma once
// Reads the reasoning node's answers: its action decision ("decide_action")
// and its request for the options of a dropdown ("get_select_options").

#include "agent/prompts/tools/tool_call.hpp"

namespace agent::prompts::tools {

// The arguments of the first "decide_action" call, unchanged; nullopt without
// one. An arguments text that is not valid JSON raises ToolArgumentsDecodeError.
std::optional<Json> parse_reasoning_tool_call(const Json& tool_calls);

// The element index of the first "get_select_options" call that carries a
// non-null `element_index`, as an integer (fractions cut toward zero, booleans
// as 1 and 0, texts that spell a whole decimal number); nullopt when no call
// carries one. Raises ToolCallError for an index that is no integer and for
// arguments that are no map, ToolArgumentsDecodeError for undecodable text.
std::optional<long long> parse_get_select_options_call(const Json& tool_calls);

}  // namespace agent::prompts::tools
