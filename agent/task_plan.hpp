#pragma once
// What the checkpoint planner reads from the controller's planning answers.

#include "agent/json_box.hpp"

#include <optional>

namespace agent {

// The objective broken into task steps and constraints.
struct TaskPlan {
  bool is_atomic = false;
  // List of task steps, each a map with `task` (text) and `cps` (list of
  // checkpoint ids such as "cp_1"), in the order of the answer.
  JsonBox task_steps = JsonBox::array();
  // The answer's `constraints` as sent; a list of texts in a well-formed answer.
  JsonBox constraints = JsonBox::array();

  friend bool operator==(const TaskPlan&, const TaskPlan&) = default;
};

// The checkpoints to verify; `checkpoints` is absent when the tool was not called.
struct CheckpointExtraction {
  std::optional<JsonBox> checkpoints;
  bool last_checkpoint_is_final = false;

  friend bool operator==(const CheckpointExtraction&, const CheckpointExtraction&) = default;
};

}  // namespace agent
