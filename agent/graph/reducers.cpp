/*
 * Combines the held value of each state key with a newly written one and returns the result as a
 * new value. The list keys share one guarded append, while credits, screenshots, completed steps,
 * the DAG state and checkpoints each follow a rule of their own. What the rules have in common is
 * that a value handed back unchanged must not be counted or stored twice.
 */
#include "agent/graph/reducers.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace agent::graph {

std::vector<HistoryEntry> merge_history(const std::vector<HistoryEntry>& existing,
                                        const std::vector<HistoryEntry>& update) {
  return guarded_append(existing, update);
}

std::vector<TransactionHistory> merge_transaction_history(const std::vector<TransactionHistory>& existing,
                                                          const std::vector<TransactionHistory>& update) {
  return guarded_append(existing, update);
}

std::vector<AssertionResult> merge_assertion_results(const std::vector<AssertionResult>& existing,
                                                     const std::vector<AssertionResult>& update) {
  return guarded_append(existing, update);
}

std::vector<std::string> merge_reported_bugs(const std::vector<std::string>& existing,
                                             const std::vector<std::string>& update) {
  // Duplicates are judged by whole lists, not by entry: ["a", "b"] with update ["b"] gives ["a",
  // "b", "b"], while update ["a", "b", "c"] is taken as it is.
  return guarded_append(existing, update);
}

std::vector<std::string> merge_rejected_suspicions(const std::vector<std::string>& existing,
                                                   const std::vector<std::string>& update) {
  return guarded_append(existing, update);
}

std::vector<std::string> merge_confirmed_bug_keys(const std::vector<std::string>& existing,
                                                  const std::vector<std::string>& update) {
  return guarded_append(existing, update);
}

double merge_credits(double existing, double update) {
  if (update == 0.0) return existing;
  // The comparison includes equality so that an unchanged total coming back is not doubled: 1.0
  // with 0.25 gives 1.25, and 1.25 returned onto that stays 1.25.
  if (update >= existing) return update;
  return existing + update;
}

std::vector<ScreenshotHistoryEntry> merge_screenshot_history(const std::vector<ScreenshotHistoryEntry>& existing,
                                                             const std::vector<ScreenshotHistoryEntry>& update) {
  constexpr std::size_t kWindow = 2;
  if (update.empty() || &update == &existing || update == existing) return existing;
  const std::size_t total = existing.size() + update.size();
  // Indexes run over both lists as if joined. Two held and one new make total 3 and skip 1, which
  // keeps the second held entry and the new one. An update of two or more fills the window alone,
  // so a returned window is not duplicated.
  const std::size_t skip = total > kWindow ? total - kWindow : 0;
  std::vector<ScreenshotHistoryEntry> out;
  out.reserve(std::min(total, kWindow));
  for (std::size_t i = skip; i < total; ++i) {
    out.push_back(i < existing.size() ? existing[i] : update[i - existing.size()]);
  }
  return out;
}

std::set<std::int64_t> merge_completed_task_steps(const std::set<std::int64_t>& existing,
                                                  const std::set<std::int64_t>& update) {
  // A union gives the same set when steps are repeated, so no pass-through check is needed.
  std::set<std::int64_t> out = existing;
  out.insert(update.begin(), update.end());
  return out;
}

JsonBox merge_dag_state(const JsonBox& existing, const JsonBox& update) {
  const Json& u = *update;
  // Only null and an empty object count as no write; an empty array would replace the held value.
  if (u.is_null() || (u.is_object() && u.empty())) return existing;
  if (&update == &existing || update == existing) return existing;
  return update;
}

std::vector<Checkpoint> merge_checkpoints(const std::vector<Checkpoint>& existing,
                                          const std::vector<Checkpoint>& update) {
  if (update.empty()) return existing;
  // Pointers and the map's string views borrow from the two arguments, which outlive this call, so
  // only the winning records are copied.
  std::vector<const Checkpoint*> order;  // the winning record of each id, in first-seen order
  order.reserve(existing.size() + update.size());
  std::unordered_map<std::string_view, std::size_t> position;
  auto put = [&](const Checkpoint& cp) {
    auto [it, inserted] = position.try_emplace(cp.id, order.size());
    if (inserted) {
      order.push_back(&cp);
    } else {
      // Replaces the record but keeps its slot: cp_1, cp_2 updated with cp_2, cp_3 gives cp_1, the
      // new cp_2, cp_3.
      order[it->second] = &cp;
    }
  };
  for (const Checkpoint& cp : existing) put(cp);
  // Must run after the loop over `existing`, because the last record put for an id wins.
  for (const Checkpoint& cp : update) put(cp);
  std::vector<Checkpoint> out;
  out.reserve(order.size());
  for (const Checkpoint* cp : order) out.push_back(*cp);
  return out;
}

}  // namespace agent::graph
