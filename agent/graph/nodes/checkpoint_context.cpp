/*
 * Builds the checkpoint text as a list of lines, in the order completed steps, required analyzes,
 * recent results and progress. store_subs decides which values a checkpoint needs, and both the
 * analyze block and the progress list use it, so they name the same keys. analyze_entry writes one
 * suggested call with its instructions. The final checkpoint, recognised by the id "cp_final",
 * asks for no analyzes until the others have passed. An atomic objective bypasses all of this.
 */
#include "agent/graph/nodes/checkpoint_context.hpp"

#include "base/pytext.hpp"

#include <algorithm>

namespace agent::graph::nodes {

namespace {

// Must hold before a store_key is dereferenced; store_subs returns only entries that pass it.
bool has_key(const CheckpointSubAssertion& s) { return s.store_key && !s.store_key->empty(); }

// The sub-assertions with a store key, then (for an if-else checkpoint) the
// branch sub-checks whose key is not listed yet.
std::vector<const CheckpointSubAssertion*> store_subs(const Checkpoint& c) {
  // The pointers refer into the checkpoint, so it must outlive the result and its vectors must not
  // change meanwhile.
  std::vector<const CheckpointSubAssertion*> out;
  std::vector<std::string> seen;
  for (const auto& s : c.sub_assertions) {
    if (has_key(s)) {
      out.push_back(&s);
      seen.push_back(*s.store_key);
    }
  }
  // Only branch sub-checks are tested against seen. Sub-assertion keys a, a followed by branch
  // keys a, b give a, a, b. Because sub-assertions come first, their description and type win over
  // a branch sub-check with the same key.
  if (c.eval_type == "if_else" && c.branches) {
    for (const auto& b : c.branches->branches) {
      for (const auto& s : b.sub_checks) {
        if (has_key(s) && std::find(seen.begin(), seen.end(), *s.store_key) == seen.end()) {
          out.push_back(&s);
          seen.push_back(*s.store_key);
        }
      }
    }
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

void analyze_entry(const Checkpoint& c, const CheckpointSubAssertion& s, std::vector<std::string>& lines) {
  const std::string type = s.analyze_type.empty() ? "visual" : s.analyze_type;
  const std::string& key = *s.store_key;
  // Closes each suggested call. The key is copied exactly, since the prompt tells the model that
  // keys are matched by name.
  const std::string tail = ", key=\"" + key + "\")";
  // Returns early, so the page timing, observe-only and unit notes below are not added to a
  // condition. Its query is the description itself, not a placeholder to fill in.
  if (type == "condition") {
    lines.push_back("analyze(type=\"condition\", query=\"" + s.description + "\"" + tail);
    // An unset step and step 0 both mean that the condition can be analyzed at once. A value of 2
    // asks the model to finish task step 2 first.
    if (c.verify_after_step && *c.verify_after_step != 0) {
      lines.push_back("    CONDITION TYPE: No page interaction needed \u2014 but do NOT call until AFTER completing task "
                      "step " + std::to_string(*c.verify_after_step) +
                      ". Focus on task steps first, then analyze.");
    } else {
      lines.push_back("    CONDITION TYPE: No page interaction needed. Call analyze immediately with this query \u2014 "
                      "do NOT navigate or search.");
    }
    return;
  }
  // Extraction is tested before the boolean form, so a boolean value in an extraction checkpoint
  // is still requested as a plain value.
  if (c.eval_type == "extraction") {
    lines.push_back("analyze(type=\"" + type + "\", query=\"<extract value for " + key + ">\"" + tail);
    lines.push_back("    EXTRACTION: Store the value \u2014 no assertion, no expected value. Once stored, this "
                    "checkpoint auto-passes.");
  } else if (s.value_type == "boolean") {
    lines.push_back("analyze(type=\"" + type + "\", query=\"<is " + s.description +
                    " visible/present? answer true or false>\"" + tail);
    lines.push_back("    BOOLEAN CHECK: Extract only 'true' or 'false'. Do NOT extract the actual value/text/number "
                    "\u2014 just whether the described element is visible on screen.");
  } else {
    lines.push_back("analyze(type=\"" + type + "\", query=\"<extract " + std::string(s.extraction_hint()) + " for " +
                    key + ">\"" + tail);
  }
  // Exactly one of these two notes is added. They give opposite advice about acting on the page,
  // so an entry must not carry both.
  if (c.observe_only) {
    lines.push_back("    OBSERVE ONLY: When you analyze for this checkpoint, check the current page state AS-IS. Do "
                    "NOT take any actions (click, type, navigate, scroll) to make this assertion true \u2014 just "
                    "observe what is currently visible. BUT: complete ALL your task steps FIRST before analyzing. Do "
                    "NOT skip remaining task steps to analyze early.");
  } else {
    lines.push_back("    Once on the correct page, analyze BEFORE clicking away. If you just navigated, use "
                    "wait(until_condition='page content is loaded') FIRST.");
  }
  if (s.expected_unit && !s.expected_unit->empty()) {
    lines.push_back("    UNIT CONVERSION: The system automatically converts to " + *s.expected_unit +
                    ". Extract the value AS DISPLAYED on the page \u2014 do NOT navigate away because it shows a "
                    "different unit or currency.");
  }
}

}  // namespace

std::optional<std::string> format_cm_context(const std::optional<CMStatus>& cm_status, bool is_atomic_objective,
                                             const std::vector<Checkpoint>& checkpoints,
                                             const std::optional<std::set<std::int64_t>>& completed_task_steps) {
  // Returns before anything else is looked at, so checkpoints, status and completed steps have no
  // effect on an atomic objective.
  if (is_atomic_objective) {
    return "ATOMIC OBJECTIVE \u2014 No checkpoints or assertions required.\n"
           "Perform the requested action and set status to 'continue'.\n"
           "The system will automatically complete after your action succeeds.\n"
           "Do NOT loop or repeat. One action, then done.";
  }
  std::vector<std::string> lines;
  // Steps 3 and 1 print as "Task Steps Completed: [1, 3]". The empty line separates this block
  // from the next.
  if (completed_task_steps && !completed_task_steps->empty()) {
    std::vector<std::string> steps;
    for (std::int64_t n : *completed_task_steps) steps.push_back(std::to_string(n));  // a set is ascending
    lines.push_back("Task Steps Completed: [" + join(steps, ", ") + "]");
    lines.push_back("");
  }
  // Covers every checkpoint except cp_final, wherever it stands in the list. cp_final is exempt
  // because it would otherwise block itself while pending. A failed checkpoint holds it back just
  // as a pending one does, and with no other checkpoints the result is true.
  const bool all_prior_passed = std::all_of(checkpoints.begin(), checkpoints.end(), [](const Checkpoint& c) {
    return c.id == "cp_final" || c.status == CheckpointStatus::PASSED;
  });
  auto gated = [&](const Checkpoint& c) { return c.id == "cp_final" && !all_prior_passed; };

  std::vector<const Checkpoint*> pending_with_stores;
  for (const auto& c : checkpoints) {
    // Passed and failed checkpoints are left out, as are those without a store key, so the heading
    // below appears only when there is something to analyze.
    if (c.status == CheckpointStatus::PENDING && !gated(c) && !store_subs(c).empty()) pending_with_stores.push_back(&c);
  }
  if (!pending_with_stores.empty()) {
    lines.push_back("REQUIRED ANALYZES \u2014 you MUST call analyze() for each key below.");
    lines.push_back("    Use the EXACT key names shown. The system matches on key names.");
    lines.push_back("    TIMING: Follow the CHECKPOINT SCHEDULE in your Objective section.");
    lines.push_back("    Do NOT analyze for a checkpoint until you have completed its prerequisite task step. If you "
                    "are still navigating to the right page, focus on task steps FIRST.\n");
    for (const Checkpoint* c : pending_with_stores) {
      for (const CheckpointSubAssertion* s : store_subs(*c)) analyze_entry(*c, *s, lines);
      // Added once per checkpoint, after all its entries, to keep the model from acting on the
      // branch itself while a child agent is dispatched.
      if (c->eval_type == "if_else") {
        lines.push_back("    NOTE: This is a conditional checkpoint. Just ANALYZE the value and ensure the "
                        "prerequisite task step is marked complete via completed_task_step. The system will "
                        "automatically evaluate the if/else branches and dispatch the correct @ruvo child agent. Do "
                        "NOT click, navigate, or act based on the condition result yourself \u2014 that creates "
                        "conflicting duplicate actions.");
      }
    }
    lines.push_back("");
  }
  if (cm_status) {
    for (const auto& id : cm_status->recently_passed) {
      lines.push_back("[JUST PASSED] Checkpoint " + id + " \u2014 verified, move on");
    }
    for (const auto& id : cm_status->recently_failed) {
      lines.push_back("[JUST FAILED] Checkpoint " + id + " \u2014 fix before retrying");
    }
  }
  if (!checkpoints.empty()) {
    // The final checkpoint counts in both numbers, so one passed out of three prints "1/3
    // verified".
    const auto passed = std::count_if(checkpoints.begin(), checkpoints.end(),
                                      [](const Checkpoint& c) { return c.status == CheckpointStatus::PASSED; });
    lines.push_back("Checkpoint progress: " + std::to_string(passed) + "/" + std::to_string(checkpoints.size()) +
                    " verified");
    for (const auto& c : checkpoints) {
      // Any status other than passed or failed shows the blank box.
      const char* icon = c.status == CheckpointStatus::PASSED   ? "[PASS]"
                         : c.status == CheckpointStatus::FAILED ? "[FAIL]"
                                                                : "[    ]";
      std::vector<std::string> keys, quoted;
      for (const CheckpointSubAssertion* s : store_subs(c)) {
        keys.push_back(*s->store_key);
        quoted.push_back(base::pytext::repr_str(*s->store_key));
      }
      std::string desc = "\"" + c.description + "\"";
      std::string note;
      // Must stay the same condition as the one that fills pending_with_stores. Otherwise this
      // list would demand an analyze that the block above does not describe, or the reverse. A
      // gated cp_final therefore shows just its description.
      if (!keys.empty() && c.status == CheckpointStatus::PENDING && !gated(c)) {
        // Keys price and tax give "analyze price, tax" here and the same keys, quoted by repr_str,
        // in the note.
        desc = "analyze " + join(keys, ", ");
        note = " \u2192 ANALYZE REQUIRED: " + join(quoted, ", ");
      }
      lines.push_back(std::string("  ") + icon + " " + c.id + ": " + desc + note);
    }
  }
  // Reached without lines when there are no completed steps, no checkpoints and no recent passes
  // or failures.
  if (lines.empty()) return std::nullopt;
  return join(lines, "\n");
}

}  // namespace agent::graph::nodes
