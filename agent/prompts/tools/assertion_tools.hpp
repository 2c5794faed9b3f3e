#pragma once
// Reads the checkpoint-verification answer ("verify_checkpoint").

#include "agent/prompts/tools/tool_call.hpp"

namespace agent::prompts::tools {

// The `sub_results` list of the first "verify_checkpoint" call (an empty value
// reads as an empty list), each element given, only where missing,
// transforms [], operator null, json_path null and extracted_value null.
// nullopt when there is no call, its arguments text is not valid JSON, or
// `sub_results` is no list. Raises ToolCallError for arguments that are no
// map and for an element that is no map.
std::optional<Json> parse_verify_checkpoint_call(const Json& tool_calls);

}  // namespace agent::prompts::tools
