#pragma once
// Two short blocks of every reasoning step: where the run stands (steps, page,
// action counts, one tracker line per checkpoint) and corrective hints about
// the last action. Both are read verbatim by the controller.

#include "agent/browser_protocol.hpp"
#include "agent/graph/records.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace agent::graph::nodes {

std::string format_progress_summary(std::int64_t step, std::int64_t max_steps, const std::string& current_url,
                                    const std::vector<HistoryEntry>& history,
                                    const std::vector<Checkpoint>& checkpoints);

struct ActionFeedbackInputs {
  bool last_assertion_failed = false;
  std::vector<AssertionResult> assertion_results{};
  std::optional<std::string> vision_error{};
  const nlohmann::ordered_json* focus_info = nullptr;  // a map, or none
  std::int64_t retry_count = 0;
  std::string last_action_instruction{};
  std::int64_t step = 0;
  std::vector<Checkpoint> checkpoints{};
  std::optional<std::string> dag_cycle_feedback{};
  std::optional<std::string> deferred_action{};
};

// None when there is nothing to say.
std::optional<std::string> format_action_feedback(const ActionFeedbackInputs& in);

}  // namespace agent::graph::nodes
