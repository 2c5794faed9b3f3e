#pragma once
// The sub-goal ("transaction") the controller manages with every decision:
// the goal, the approach being tried, the approaches that failed. The runner
// holds it between steps, applies the controller's directive after each
// decision and shows it back in the next step context.

#include "agent/graph/records.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace agent::graph::nodes {

// The transaction section of the step context: recent closed transactions,
// the active one with its failed approaches, and nudges that grow with the
// steps spent on one sub-goal. None at step 0 with nothing to show.
std::optional<std::string> format_transaction_context(const std::optional<Transaction>& current,
                                                      const std::vector<TransactionHistory>& history,
                                                      std::int64_t step,
                                                      const std::optional<std::string>& last_action = std::nullopt);

struct TransactionOutcome {
  std::optional<Transaction> current;        // none clears it
  std::vector<TransactionHistory> closed;    // entries to append (zero or one)
  std::optional<std::int64_t> completed_task_step;
};

// Applies the `transaction` directive of the decoded decision arguments. A
// missing or malformed directive, and any action but "create", "succeed" and
// "fail", continue the active transaction.
TransactionOutcome process_transaction_decision(const nlohmann::ordered_json& result,
                                                std::optional<Transaction> current, std::int64_t step,
                                                bool last_action_success = true);

}  // namespace agent::graph::nodes
