/*
 * Tracks the sub-goal the agent is working on: one function renders the current transaction and
 * its history as prompt text, the other applies the model's answer to the current transaction. A
 * directive continues, closes or replaces that transaction, and the outcome carries the one now
 * current, the entries to add to the history and possibly a completed task step. Nothing is stored
 * here, so the caller must keep the outcome and pass it back on the next step. Step counts grow
 * only through the continue path.
 */
#include "agent/graph/nodes/transactions.hpp"

#include "base/pytext.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace agent::graph::nodes {

namespace {

using Json = nlohmann::ordered_json;

std::string plural_steps(std::int64_t n) { return std::to_string(n) + (n == 1 ? " step" : " steps"); }

bool is_active(const std::optional<Transaction>& t) { return t && t->status == TransactionStatus::ACTIVE; }

// A missing key and a null both give none; other values that are not strings are rendered as
// Python's str() would. The key is checked first because indexing a const JSON object with a
// missing key is undefined behaviour.
std::optional<std::string> text(const Json& d, const char* key) {
  if (!d.contains(key) || d[key].is_null()) return std::nullopt;
  const Json& v = d[key];
  return v.is_string() ? v.get<std::string>() : base::pytext::str(v);
}

// Python's int() of the value; none where it would raise.
std::optional<std::int64_t> task_step(const Json& d) {
  if (!d.contains("completed_task_step")) return std::nullopt;
  const Json& v = d["completed_task_step"];
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  // A number beyond 64 bits is no step, as for such a text.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    // Truncates toward zero as Python's int() does: 3.9 gives 3 and -3.9 gives -3.
    const double f = std::trunc(v.get<double>());
    // The bounds differ because -2^63 fits in 64 bits while 2^63 does not; casting a value outside
    // them, or a NaN, would be undefined behaviour.
    if (!std::isfinite(f) || f < -0x1p63 || f >= 0x1p63) return std::nullopt;
    return static_cast<std::int64_t>(f);
  }
  if (v.is_string()) {
    if (auto i = base::pytext::parse_int(v.get<std::string>())) return static_cast<std::int64_t>(*i);
  }
  return std::nullopt;
}

// The caller supplies the number of approaches tried, because only it knows whether the current
// approach is already in the failed list.
TransactionHistory closed_entry(const Transaction& t, TransactionStatus status, std::int64_t tried,
                                std::string summary) {
  return {.goal = t.goal, .final_status = status, .total_steps = t.actions_taken, .approaches_tried = tried,
          .summary = std::move(summary)};
}

Transaction opened(std::string goal, std::string approach, std::int64_t step, std::vector<FailedApproach> carried) {
  return {.goal = std::move(goal), .approach = std::move(approach), .status = TransactionStatus::ACTIVE,
          .start_step = step, .actions_taken = 0, .failed_approaches = std::move(carried)};
}

}  // namespace

std::optional<std::string> format_transaction_context(const std::optional<Transaction>& current,
                                                      const std::vector<TransactionHistory>& history,
                                                      std::int64_t step, const std::optional<std::string>& last_action) {
  // Only a fresh start yields no section at all; at any later step the text at least demands a new
  // transaction.
  if (step == 0 && history.empty() && !current) return std::nullopt;
  std::vector<std::string> lines;
  if (!history.empty()) {
    lines.push_back("Recent transactions:");
    // Keeps the ten newest entries, oldest first: with 13 in the history the loop starts at index
    // 3.
    const size_t from = history.size() > 10 ? history.size() - 10 : 0;
    for (size_t i = from; i < history.size(); ++i) {
      const auto& h = history[i];
      lines.push_back(std::string("  [") + (h.final_status == TransactionStatus::SUCCEEDED ? "OK" : "FAIL") + "] \"" +
                      h.goal + "\" (" + plural_steps(h.total_steps) + ")");
    }
    lines.push_back("");
  }
  if (is_active(current)) {
    const Transaction& t = *current;
    lines.push_back("ACTIVE TRANSACTION: \"" + t.goal + "\"");
    lines.push_back("  Approach: " + t.approach);
    lines.push_back("  Steps taken: " + std::to_string(t.actions_taken));
    if (!t.failed_approaches.empty()) {
      lines.push_back("  Failed approaches (DO NOT retry these):");
      for (const auto& f : t.failed_approaches) {
        lines.push_back("    - " + f.approach + " (" + plural_steps(f.steps_taken) + "): " + f.failure_reason);
      }
    }
    // A newly opened transaction has 0 steps, so the last action is not shown under a goal it did
    // not serve.
    if (t.actions_taken >= 1 && last_action && !last_action->empty()) {
      lines.push_back("");
      lines.push_back("Last action: " + *last_action);
    }
    // Tested from the highest threshold down, so one message at most appears: 5 to 7 steps give
    // the note, 8 and 9 the warning, 10 or more the urgent text.
    const char* nudge = nullptr;
    if (t.actions_taken >= 10) {
      nudge = "URGENT: 10+ steps on this sub-goal. Succeed or fail before taking another action.";
    } else if (t.actions_taken >= 8) {
      nudge = "WARNING: 8+ steps on this sub-goal. Consider whether the approach is working.";
    } else if (t.actions_taken >= 5) {
      nudge = "Note: 5 steps on this sub-goal. Check if you're making progress.";
    }
    if (nudge) {
      lines.push_back("");
      lines.push_back(nudge);
    }
  } else {
    lines.push_back("No active transaction. You MUST create one for your next action.");
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\n";
    out += lines[i];
  }
  return out;
}

// The transaction is taken by value, so the edits below touch only this copy. An outcome whose
// current is empty means that no transaction is open afterwards.
TransactionOutcome process_transaction_decision(const Json& result, std::optional<Transaction> current,
                                                std::int64_t step, bool last_action_success) {
  const Json* directive = result.is_object() && result.contains("transaction") ? &result["transaction"] : nullptr;
  // Adds a step only to an active transaction and hands back any other unchanged. It moves the
  // transaction out, so it must be the last use of it.
  auto continue_active = [&]() {
    if (is_active(current)) current->actions_taken += 1;
    return TransactionOutcome{std::move(current), {}, std::nullopt};
  };
  if (directive == nullptr || !directive->is_object() || directive->empty()) return continue_active();
  const Json& d = *directive;
  const std::string action = text(d, "action").value_or("continue");

  if (action == "succeed") {
    // The outcome's current stays empty, so success leaves nothing open, and the task step is read
    // even when there was no active transaction to close.
    TransactionOutcome out;
    if (is_active(current)) {
      current->status = TransactionStatus::SUCCEEDED;
      // One is added for the approach that worked: two failed approaches before it give 3 tried.
      out.closed.push_back(closed_entry(*current, TransactionStatus::SUCCEEDED,
                                        static_cast<std::int64_t>(current->failed_approaches.size()) + 1,
                                        "Succeeded: " + current->approach));
    }
    out.completed_task_step = task_step(d);
    return out;
  }

  if (action == "fail") {
    // A missing reason gets the default text, while an explicit null becomes "None", as Python's
    // str() would show it.
    const std::string reason = d.contains("failure_reason") ? text(d, "failure_reason").value_or("None")
                                                            : std::string("Approach did not work");
    if (!is_active(current)) return {};
    Transaction& t = *current;
    // The approach is recorded before the entry is built, so the list size already counts it and
    // no 1 is added below.
    t.failed_approaches.push_back({.approach = t.approach, .steps_taken = t.actions_taken, .failure_reason = reason});
    t.status = TransactionStatus::FAILED;
    TransactionOutcome out;
    out.closed.push_back(closed_entry(t, TransactionStatus::FAILED,
                                      static_cast<std::int64_t>(t.failed_approaches.size()), "Failed: " + reason));
    const auto goal = text(d, "goal");
    const auto approach = text(d, "approach");
    // A failure may open its replacement at once, but only with both a goal and an approach. The
    // same goal inherits the failed list, including the approach just added; a different goal
    // starts with an empty one.
    if (goal && !goal->empty() && approach && !approach->empty()) {
      out.current = opened(*goal, *approach, step,
                           *goal == t.goal ? t.failed_approaches : std::vector<FailedApproach>{});
    }
    return out;
  }

  if (action == "create") {
    const std::string goal = text(d, "goal").value_or("");
    const std::string approach = text(d, "approach").value_or("");
    const std::optional<std::string> previous = text(d, "previous_status");
    TransactionOutcome out;
    std::vector<FailedApproach> carried;
    if (is_active(current)) {
      Transaction& t = *current;
      // The model's explicit verdict on the old transaction comes first; without "failed" or
      // "succeeded" the success of the last action decides.
      if (previous == "failed") {
        t.failed_approaches.push_back({.approach = t.approach, .steps_taken = t.actions_taken,
                                       .failure_reason = "Superseded by new transaction (declared failed)"});
        t.status = TransactionStatus::FAILED;
        out.closed.push_back(closed_entry(t, TransactionStatus::FAILED,
                                          static_cast<std::int64_t>(t.failed_approaches.size()),
                                          "Failed (superseded): " + t.approach));
      } else if (previous == "succeeded" || last_action_success) {
        t.status = TransactionStatus::SUCCEEDED;
        out.closed.push_back(closed_entry(t, TransactionStatus::SUCCEEDED,
                                          static_cast<std::int64_t>(t.failed_approaches.size()) + 1,
                                          "Succeeded: " + t.approach));
      } else {
        t.status = TransactionStatus::FAILED;
        // The abandoned approach is not in the list here, so 1 is added for it: two recorded
        // failures give 3 tried.
        out.closed.push_back(closed_entry(t, TransactionStatus::FAILED,
                                          static_cast<std::int64_t>(t.failed_approaches.size()) + 1,
                                          "Failed (auto): " + t.approach));
      }
      // Failures are carried over only for a retry of the same goal, so the prompt can go on
      // listing them as not to be retried.
      if (goal == t.goal && t.status == TransactionStatus::FAILED) carried = t.failed_approaches;
      // An automatic failure records no failed approach, so the one just
      // given up is not carried forward either.
    }
    // Uses the same order of precedence as the closing above, so a declared failure reports no
    // task step even if the last action worked.
    if (current && (previous == "succeeded" || (previous != "failed" && last_action_success))) {
      out.completed_task_step = task_step(d);
    }
    out.current = opened(goal, approach, step, std::move(carried));
    return out;
  }

  // An unknown action is treated as "continue", so the step is still counted.
  return continue_active();
}

}  // namespace agent::graph::nodes
