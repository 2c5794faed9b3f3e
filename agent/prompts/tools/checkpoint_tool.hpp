#pragma once
// Reads the checkpoint planner's two planning answers: the task plan
// ("extract_task_plan") and the checkpoints ("extract_checkpoints").
//
// Without a call, or when the first call's arguments text is not valid JSON,
// both give their fixed empty result instead of an error.

#include "agent/prompts/tools/tool_call.hpp"
#include "agent/task_plan.hpp"

namespace agent::prompts::tools {

// (is_atomic, task_steps, constraints); (false, [], []) without a usable call.
// A text step becomes {task: text, cps: []}, a map step stays as sent, any
// other step is dropped. Raises ToolCallError for arguments that are no map
// and for `task_steps` that is present but no list.
TaskPlan parse_task_plan_call(const Json& tool_calls);

// (checkpoints, last_checkpoint_is_final); (absent, false) without a usable
// call. `checkpoints` is [] when missing and absent when sent as null.
// Raises ToolCallError for arguments that are no map.
CheckpointExtraction parse_checkpoint_extraction_call(const Json& tool_calls);

}  // namespace agent::prompts::tools
