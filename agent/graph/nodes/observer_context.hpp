#pragma once
// Page observations as sections of the reasoning context: the observer's
// latest verdict, the DOM changes collected while the agent was idle, and a
// page-manager assessment. Each returns none when it has nothing to show.

#include "agent/browser_protocol.hpp"
#include "agent/graph/records.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace agent::graph::nodes {

// Shown from step 2 on.
std::optional<std::string> format_observer_context(const std::optional<PageObserverResult>& observer,
                                                   std::int64_t step);
// At most the first 30 mutations; the count line gives the total detected.
std::optional<std::string> format_dom_diffs(const std::optional<DOMDiffSnapshot>& dom_diffs);
// Shown from step 2 on.
std::optional<std::string> format_pm_context(const std::optional<PMAssessment>& pm, std::int64_t step);

}  // namespace agent::graph::nodes
