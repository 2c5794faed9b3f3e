#pragma once
// The objective text the action predictor sees. The planner's structured
// objective is written once; as checkpoints pass, their schedule entries are
// removed and the task steps they waited for are marked done, so resolved
// instructions do not reach the model again. An objective made only of
// conditional checkpoints is described from the checkpoints themselves.

#include "agent/graph/records.hpp"

#include <string>
#include <vector>

namespace agent::graph::nodes {

std::string build_checkpoint_driven_objective(const std::vector<Checkpoint>& checkpoints);

std::string strip_passed_schedule_entries(const std::string& structured_objective,
                                          const std::vector<Checkpoint>& checkpoints);

}  // namespace agent::graph::nodes
