#pragma once
// The parsers of the controller's tool calls for the step decisions, the
// checkpoint verification and the task plan. The analyzer parsers
// (analyzer_tools.hpp) and the task-skill parsers (task_skill_tool.hpp) are
// taken from their own headers.
//
//   parse_reasoning_tool_call, parse_get_select_options_call,
//   parse_vision_tool_call, parse_page_observer_tool_call,
//   parse_wait_tool_call, parse_visibility_tool_call,
//   parse_verify_checkpoint_call, parse_extraction_tool_call,
//   parse_checkpoint_extraction_call, parse_task_plan_call

#include "agent/prompts/tools/assertion_tools.hpp"
#include "agent/prompts/tools/checkpoint_tool.hpp"
#include "agent/prompts/tools/extraction_tool.hpp"
#include "agent/prompts/tools/page_observer_tool.hpp"
#include "agent/prompts/tools/reasoning_tool.hpp"
#include "agent/prompts/tools/visibility_tool.hpp"
#include "agent/prompts/tools/vision_tool.hpp"
#include "agent/prompts/tools/wait_tool.hpp"
