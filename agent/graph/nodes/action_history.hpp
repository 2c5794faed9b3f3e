#pragma once
// What the agent has done so far, for the controller: one line per history
// entry with the outcome that matters for the next decision (failed assertion
// sub-checks, an analyze key, a wait, the winning if-else branch and its child
// agent's steps, what a click really hit, an action's error) and its rationale.

#include "agent/browser_protocol.hpp"
#include "agent/graph/records.hpp"

#include <string>
#include <vector>

namespace agent::graph::nodes {

// Never empty; the whole history, uncut.
std::string format_rich_history(const std::vector<HistoryEntry>& history,
                                const std::vector<AssertionResult>& assertion_results);

}  // namespace agent::graph::nodes
