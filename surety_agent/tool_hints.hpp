#pragma once
// One short human line per finished tool call, shown next to the tool's status:
// what was searched for, which source or node was read, or how many items a
// finalize call carried. Every tool name and argument key that the hints know
// lives here; the loop itself holds no tool-specific wording.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace surety_agent {

using Json = nlohmann::ordered_json;

// The hint for a call of `name` with `args`; `payload` is the tool's result
// (only a list result matters: its length is counted). nullopt: no hint.
std::optional<std::string> tool_detail(std::string_view name, const Json& args, const Json& payload);
std::optional<std::string> tool_detail(std::string_view name, const Json& args);

}  // namespace surety_agent
