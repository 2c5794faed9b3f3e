#pragma once
// The checkpoint section of the reasoning context: the values the model must
// still collect (exact store keys, form and timing), the checkpoints that
// just passed or failed, and the progress through the plan. An atomic
// objective gets one fixed instruction to act once.

#include "agent/graph/records.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace agent::graph::nodes {

// None when there is nothing to show.
std::optional<std::string> format_cm_context(const std::optional<CMStatus>& cm_status, bool is_atomic_objective,
                                             const std::vector<Checkpoint>& checkpoints,
                                             const std::optional<std::set<std::int64_t>>& completed_task_steps);

}  // namespace agent::graph::nodes
