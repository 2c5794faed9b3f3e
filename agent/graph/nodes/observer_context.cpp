/*
 * Formats three optional page reports as prompt text, each by its own function that returns
 * nullopt when there is nothing to report. The observer and page assessments are held back through
 * step 1, while the DOM changes depend only on their own content.
 */
#include "agent/graph/nodes/observer_context.hpp"

#include <algorithm>

namespace agent::graph::nodes {

std::optional<std::string> format_observer_context(const std::optional<PageObserverResult>& observer,
                                                   std::int64_t step) {
  if (!observer || step <= 1) return std::nullopt;
  std::string out = "Observer: page_state=" + std::string(to_string(observer->page_state)) +
                    ", blocker=" + std::string(to_string(observer->blocker_type));
  // The stuck loop alone gets an explicit instruction; other blockers are just named in the line
  // above.
  if (observer->blocker_type == BlockerType::STUCK_LOOP) {
    out += "\nObserver reports STUCK LOOP \u2014 you MUST change approach.";
  }
  return out;
}

std::optional<std::string> format_dom_diffs(const std::optional<DOMDiffSnapshot>& d) {
  if (!d || d->mutations.empty()) return std::nullopt;
  std::string out = std::to_string(d->total_raw_mutations) + " DOM mutations detected during idle time" +
                    (d->overflow ? " (buffer overflow -- some mutations dropped)" : "") + ".\nKey changes:";
  // Lists at most the first 30 changes. With 45 stored, 30 are printed, while the total in the
  // heading comes from its own counter.
  const size_t shown = std::min<size_t>(d->mutations.size(), 30);
  for (size_t i = 0; i < shown; ++i) {
    const DOMMutation& m = d->mutations[i];
    out += "\n  - " + m.mutation_type + ": <" + m.tag_name + "> at " + m.selector_hint;
    if (!m.details.empty()) out += " (" + m.details + ")";
  }
  out += "\n\nUse this to understand what changed on the page while waiting.";
  return out;
}

std::optional<std::string> format_pm_context(const std::optional<PMAssessment>& pm, std::int64_t step) {
  if (!pm || step <= 1) return std::nullopt;
  std::string out = "Page state: " + std::string(to_string(pm->page_state));
  // Readiness and blocker are independent, so both lines can appear.
  if (!pm->page_ready) out += "\n  Page not ready (still loading or transitioning)";
  if (pm->blocker != BlockerType::NONE) out += "\n  Blocker detected: " + std::string(to_string(pm->blocker));
  return out;
}

}  // namespace agent::graph::nodes
