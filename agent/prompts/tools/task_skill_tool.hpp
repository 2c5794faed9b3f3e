#pragma once
// Reads the model's moves through the task-skill tree: exploring a branch
// ("get_skill_tree"), choosing a task domain ("select_task_skill") and
// fetching one skill by name ("get_task_skill").
//
// Each gives the value of its one argument exactly as sent, nullopt when the
// key is missing or null, when there is no call, or when the first call's
// arguments text is not valid JSON. Arguments that decode to no map raise
// ToolCallError.

#include "agent/prompts/tools/tool_call.hpp"

namespace agent::prompts::tools {

// `task_domain` of the first "select_task_skill" call: a node path of the tree.
std::optional<Json> parse_select_task_skill_call(const Json& tool_calls);

// `name` of the first "get_task_skill" call: the name of an indexed skill.
std::optional<Json> parse_get_task_skill_call(const Json& tool_calls);

// `path` of the first "get_skill_tree" call: the node path of a branch.
std::optional<Json> parse_get_skill_tree_call(const Json& tool_calls);

}  // namespace agent::prompts::tools
