/*
 * Builds the two planning results from the first call of their tool. Each parser starts from a
 * default result and returns it untouched when first_arguments finds nothing usable, so callers
 * need no separate failure path.
 */
#include "agent/prompts/tools/checkpoint_tool.hpp"

#include "agent/py_value.hpp"
#include "base/pytext.hpp"

#include <nlohmann/json.hpp>

namespace agent::prompts::tools {

namespace {

// A missing call and undecodable text both give nullopt and cannot be told apart by the callers.
std::optional<Json> first_arguments(const Json& tool_calls, std::string_view tool_name) {
  const Json* call = find_call(tool_calls, tool_name);
  if (!call) return std::nullopt;
  return try_call_arguments(*call);
}

// A missing key, null, 0 and an empty text all read as false.
bool flag(const Json& arguments, std::string_view key) {
  const Json* value = argument(arguments, key);
  return value && py_truthy(*value);
}

}  // namespace

TaskPlan parse_task_plan_call(const Json& tool_calls) {
  TaskPlan plan;
  auto arguments = first_arguments(tool_calls, "extract_task_plan");
  if (!arguments) return plan;
  const Json& a = *arguments;
  if (const Json* steps = argument(a, "task_steps")) {
    // A text or map here would be walked character by character or key by
    // key, each one a step of its own: refused instead, like null.
    if (!steps->is_array()) {
      throw ToolCallError("task_steps must be a list, not " + base::pytext::repr(*steps));
    }
    // Appends to the list that a default plan already holds.
    Json& out = *plan.task_steps;
    for (const Json& step : *steps) {
      // ["Log in", 3] gives the single step {"task": "Log in", "cps": []}; the number is dropped
      // without an error.
      if (step.is_string()) {
        out.push_back(Json{{"task", step}, {"cps", Json::array()}});
      } else if (step.is_object()) {
        out.push_back(step);
      }
    }
  }
  plan.is_atomic = flag(a, "is_atomic");
  // Copied as sent, with no check of its kind; a missing key keeps the default.
  if (const Json* constraints = argument(a, "constraints")) plan.constraints = *constraints;
  return plan;
}

CheckpointExtraction parse_checkpoint_extraction_call(const Json& tool_calls) {
  CheckpointExtraction extraction;
  auto arguments = first_arguments(tool_calls, "extract_checkpoints");
  if (!arguments) return extraction;
  const Json& a = *arguments;
  const Json* checkpoints = argument(a, "checkpoints");
  // Three cases: a missing key gives an empty list, null leaves the default in place, and anything
  // else is copied without a type check.
  if (!checkpoints) {
    extraction.checkpoints = JsonBox::array();
  } else if (!checkpoints->is_null()) {
    extraction.checkpoints = JsonBox(*checkpoints);
  }
  extraction.last_checkpoint_is_final = flag(a, "last_checkpoint_is_final");
  return extraction;
}

}  // namespace agent::prompts::tools
