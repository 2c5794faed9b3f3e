/*
 * Builds plain text from values passed in by the caller, keeping no state between calls. Both
 * public functions collect lines in a vector and join them with newlines at the end, so an absent
 * piece leaves no blank line. The progress text has at least its step line, while the feedback
 * text may come out as none. Small helpers cut text by code point, pick out checkpoint keys and
 * read JSON maps whose entries may be missing or null.
 */
#include "agent/graph/nodes/progress.hpp"

#include "agent/py_value.hpp"
#include "base/pytext.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace agent::graph::nodes {

namespace {

using Json = nlohmann::ordered_json;

// Returns the first n code points of s. Bytes of the form 10xxxxxx continue a UTF-8 character and
// are not counted, so the cut falls before a lead byte and splits no character. With "añb" and n =
// 2, the count is 2 on reaching "b" at byte 3, and substr(0, 3) returns "añ".
std::string head(const std::string& s, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == n) return s.substr(0, i);
      ++count;
    }
  }
  return s;
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Gives "step 4" when the verifying step is known and "?" when it is not, so the tracker line
// stays well formed either way.
std::string step_info(const Checkpoint& c) {
  return c.step_verified ? "step " + std::to_string(*c.step_verified) : std::string("?");
}

// Store keys named by a checkpoint's sub-assertions, in order, followed for an "if_else"
// checkpoint by those of its branches. A branch key already in the list is skipped, since branches
// may check the same value; absent and empty keys are ignored.
std::vector<std::string> pending_keys(const Checkpoint& c) {
  std::vector<std::string> keys;
  for (const auto& s : c.sub_assertions) {
    if (s.store_key && !s.store_key->empty()) keys.push_back(*s.store_key);
  }
  if (c.eval_type == "if_else" && c.branches) {
    for (const auto& b : c.branches->branches) {
      for (const auto& s : b.sub_checks) {
        if (s.store_key && !s.store_key->empty() && std::find(keys.begin(), keys.end(), *s.store_key) == keys.end()) {
          keys.push_back(*s.store_key);
        }
      }
    }
  }
  return keys;
}

// The contains test must come first, because operator[] on a const JSON object requires the key to
// exist. The fallback covers a missing key only: a null value is converted to text, which is why
// callers test truthy before using optional entries.
std::string field(const Json& m, const char* key, std::string fallback) {
  if (!m.contains(key)) return fallback;
  const Json& v = m[key];
  return v.is_string() ? v.get<std::string>() : base::pytext::str(v);
}

bool truthy(const Json& m, const char* key) { return m.contains(key) && py_truthy(m[key]); }

}  // namespace

std::string format_progress_summary(std::int64_t step, std::int64_t max_steps, const std::string& current_url,
                                    const std::vector<HistoryEntry>& history,
                                    const std::vector<Checkpoint>& checkpoints) {
  std::vector<std::string> lines;
  lines.push_back("Step " + std::to_string(step) + "/" + std::to_string(max_steps) + " | URL: " + current_url);
  // Signed, so that the failed count below is a signed subtraction of matching kinds.
  const auto total = static_cast<std::int64_t>(history.size());
  const auto succeeded = std::count_if(history.begin(), history.end(), [](const auto& h) { return h.success; });
  if (total > 0) {
    lines.push_back("Actions: " + std::to_string(total) + " completed (" + std::to_string(succeeded) +
                    " succeeded, " + std::to_string(total - succeeded) + " failed)");
  }
  if (!checkpoints.empty()) {
    // Tracker lines are held back here because the "passed/total" line goes above them and its
    // count is known only after the loop.
    std::vector<std::string> tracker;
    std::int64_t passed = 0;
    for (const auto& c : checkpoints) {
      if (c.status == CheckpointStatus::PASSED) {
        ++passed;
        tracker.push_back("  [PASS] " + c.id + ": \"" + c.description + "\" (verified " + step_info(c) + ")");
      } else if (c.status == CheckpointStatus::FAILED) {
        tracker.push_back("  [FAIL] " + c.id + ": \"" + c.description + "\" (failed " + step_info(c) + ")");
      } else if (auto keys = pending_keys(c); !keys.empty()) {
        // A pending checkpoint with store keys is shown by those keys instead of its description.
        tracker.push_back("  [    ] " + c.id + ": analyze " + join(keys, ", ") + " -- pending");
      } else {
        tracker.push_back("  [    ] " + c.id + ": \"" + c.description + "\" -- pending");
      }
    }
    lines.push_back("Checkpoints: " + std::to_string(passed) + "/" + std::to_string(checkpoints.size()) +
                    " verified");
    lines.insert(lines.end(), tracker.begin(), tracker.end());
  }
  return join(lines, "\n");
}

std::optional<std::string> format_action_feedback(const ActionFeedbackInputs& in) {
  std::vector<std::string> items;
  if (in.dag_cycle_feedback && !in.dag_cycle_feedback->empty()) items.push_back(*in.dag_cycle_feedback);
  if (in.deferred_action && !in.deferred_action->empty()) {
    items.push_back("- DEFERRED: Your previous action was overridden by the system: " + *in.deferred_action +
                    ". If this action is still needed, re-issue it now.");
  }
  if (in.last_assertion_failed && !in.assertion_results.empty()) {
    // The newest result is the one the failure flag refers to; back() relies on the emptiness test
    // above.
    const AssertionResult& r = in.assertion_results.back();
    const std::string desc = head(r.description, 60);
    if (!r.sub_results.empty()) {
      const std::string comp = r.composite_operator.empty() ? "AND" : base::pytext::upper(r.composite_operator);
      std::vector<std::string> parts;
      for (const auto& s : r.sub_results) {
        std::string part = s.operator_ + "=" + (s.passed ? "PASS" : "FAIL");
        // The comparison is shown only when both sides are known, each cut to 30 code points.
        if (s.extracted_value && s.expected) {
          part += " (extracted=\"" + head(*s.extracted_value, 30) + "\", expected=\"" + head(*s.expected, 30) + "\")";
        }
        parts.push_back(part);
      }
      items.push_back("- Last assertion FAILED: \"" + desc + "\" -- [" + comp + ": " + join(parts, ", ") +
                      "]. Do NOT repeat.");
    } else {
      items.push_back("- Last assertion FAILED: \"" + desc + "\". Do NOT repeat.");
    }
  }
  // Pending checkpoints add no item here.
  for (const auto& c : in.checkpoints) {
    if (c.status == CheckpointStatus::PASSED) {
      items.push_back("- Checkpoint " + c.id + " PASSED (do NOT re-assert): \"" + c.description + "\"");
    } else if (c.status == CheckpointStatus::FAILED) {
      items.push_back("- Checkpoint " + c.id + " FAILED: \"" + c.description +
                      "\" -- fix the issue or try different approach");
    }
  }
  // Three guards in order: the pointer may be null, the map may be empty, and on step 1 no earlier
  // click can be reported.
  if (in.focus_info && py_truthy(*in.focus_info) && in.step > 1) {
    const Json& f = *in.focus_info;
    if (f.is_object() && truthy(f, "focused")) {
      std::string desc = field(f, "tag_name", "unknown");
      // A focused element that is no input reports both as null: not shown.
      if (truthy(f, "input_type")) desc += "[type=" + field(f, "input_type", "") + "]";
      if (truthy(f, "placeholder")) desc += " (placeholder: '" + field(f, "placeholder", "") + "')";
      items.push_back("- Focus after click: " + desc + " (" +
                      (truthy(f, "is_editable") ? "editable, ready to type" : "NOT editable") + ")");
    } else {
      items.push_back("- Focus after click: NO element focused -- click may have missed target");
    }
  }
  if (in.retry_count >= 2 && !in.last_action_instruction.empty()) {
    items.push_back("- WARNING: \"" + head(in.last_action_instruction, 100) + "\" failed " +
                    std::to_string(in.retry_count) + " times -- try a DIFFERENT approach");
  }
  if (in.vision_error && !in.vision_error->empty()) {
    items.push_back("- Vision error: " + head(*in.vision_error, 100) + " -- try scrolling or different description");
  }
  if (items.empty()) return std::nullopt;
  return join(items, "\n");
}

}  // namespace agent::graph::nodes
