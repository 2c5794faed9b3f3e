#pragma once
// How the accumulating keys of the agent state combine the value they hold
// (`existing`) with the value one update writes (`update`). No reducer
// changes either argument.
//
// The reasoning subgraph runs as one node and hands its whole final state
// back as that node's update, so its lists already contain everything the
// parent held and its credit total already contains the parent's total. The
// reducers recognise such a pass-through and do not count it twice.

#include "agent/browser_protocol.hpp"
#include "agent/graph/records.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace agent::graph {

// The append rule of the list keys: an empty update keeps `existing`; onto an
// empty list the update is taken; an update equal to `existing` is a
// pass-through and keeps it; an update that is longer and begins with the
// whole of `existing` is a returned extension and is taken as it is; anything
// else is appended. Only the whole of `existing` counts as a prefix.
template <class T>
std::vector<T> guarded_append(const std::vector<T>& existing, const std::vector<T>& update) {
  if (update.empty()) return existing;
  if (existing.empty()) return update;
  if (&update == &existing || update == existing) return existing;
  if (update.size() > existing.size() && std::equal(existing.begin(), existing.end(), update.begin())) {
    return update;
  }
  std::vector<T> out;
  out.reserve(existing.size() + update.size());
  out.insert(out.end(), existing.begin(), existing.end());
  out.insert(out.end(), update.begin(), update.end());
  return out;
}

std::vector<HistoryEntry> merge_history(const std::vector<HistoryEntry>& existing,
                                        const std::vector<HistoryEntry>& update);
std::vector<TransactionHistory> merge_transaction_history(const std::vector<TransactionHistory>& existing,
                                                          const std::vector<TransactionHistory>& update);
// Several results for one checkpoint, from different steps, all stay.
std::vector<AssertionResult> merge_assertion_results(const std::vector<AssertionResult>& existing,
                                                     const std::vector<AssertionResult>& update);
std::vector<std::string> merge_reported_bugs(const std::vector<std::string>& existing,
                                             const std::vector<std::string>& update);
std::vector<std::string> merge_rejected_suspicions(const std::vector<std::string>& existing,
                                                   const std::vector<std::string>& update);
std::vector<std::string> merge_confirmed_bug_keys(const std::vector<std::string>& existing,
                                                  const std::vector<std::string>& update);

// An update of 0 keeps the total; an update not below the total is a returned
// total that already contains it and replaces it; a smaller one is a node's
// own increment and is added. A delta at least as large as the total cannot
// be told from a returned total, so it replaces instead of adding (0.3 then
// 0.5 gives 0.5), which makes the result of several increments in one step
// depend on the order they are applied in.
double merge_credits(double existing, double update);

// A rolling window of the last two screenshots; an empty update or one equal
// to the window keeps it.
std::vector<ScreenshotHistoryEntry> merge_screenshot_history(const std::vector<ScreenshotHistoryEntry>& existing,
                                                             const std::vector<ScreenshotHistoryEntry>& update);

// Set union.
std::set<std::int64_t> merge_completed_task_steps(const std::set<std::int64_t>& existing,
                                                  const std::set<std::int64_t>& update);

// The last non-empty write wins whole; null or an empty map keeps `existing`.
// The maps are never merged key by key.
JsonBox merge_dag_state(const JsonBox& existing, const JsonBox& update);

// By `id`: the ids of `existing` in first-seen order, then new ids in the
// order the update first names them; for every id the last record written
// wins, whole. A non-empty update therefore also collapses repeated ids of
// `existing`; an empty update keeps it as it is.
std::vector<Checkpoint> merge_checkpoints(const std::vector<Checkpoint>& existing,
                                          const std::vector<Checkpoint>& update);

}  // namespace agent::graph
