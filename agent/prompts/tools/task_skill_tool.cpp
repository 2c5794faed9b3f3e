/*
 * Reads a single key from the first call of each skill tool; the three parsers differ only in the
 * tool name and key they pass to read_one.
 */
#include "agent/prompts/tools/task_skill_tool.hpp"

#include <nlohmann/json.hpp>

namespace agent::prompts::tools {

namespace {

std::optional<Json> read_one(const Json& tool_calls, std::string_view tool_name, std::string_view key) {
  const Json* call = find_call(tool_calls, tool_name);
  if (!call) return std::nullopt;
  auto arguments = try_call_arguments(*call);
  if (!arguments) return std::nullopt;
  const Json* value = argument(*arguments, key);
  // Null counts as missing, but an empty text is returned as sent, and the kind of value is left
  // to the caller.
  if (!value || value->is_null()) return std::nullopt;
  return *value;
}

}  // namespace

std::optional<Json> parse_select_task_skill_call(const Json& tool_calls) {
  return read_one(tool_calls, "select_task_skill", "task_domain");
}

std::optional<Json> parse_get_task_skill_call(const Json& tool_calls) {
  return read_one(tool_calls, "get_task_skill", "name");
}

std::optional<Json> parse_get_skill_tree_call(const Json& tool_calls) {
  return read_one(tool_calls, "get_skill_tree", "path");
}

}  // namespace agent::prompts::tools
