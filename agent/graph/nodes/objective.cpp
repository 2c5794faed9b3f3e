/*
 * Produces objective text in two independent ways. One function writes a fixed role description
 * and lists the checkpoints with their branches. The other edits existing text line by line: a
 * first pass drops the schedule entries of passed checkpoints and collects the step numbers they
 * name, and a second pass marks those steps done. An emptied schedule section is then cut off.
 */
#include "agent/graph/nodes/objective.hpp"

#include "base/pytext.hpp"

#include <set>
#include <string_view>

namespace agent::graph::nodes {

namespace {

// Keeps empty lines, including the one after a final newline, so join restores the exact text:
// "a\n" gives "a" and "".
std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    out.push_back(s.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) return out;
    start = nl + 1;
  }
}

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\n";
    out += lines[i];
  }
  return out;
}

// substr clamps the length, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

std::string build_checkpoint_driven_objective(const std::vector<Checkpoint>& checkpoints) {
  std::vector<std::string> lines{
      "TASK STEPS: (none)",
      "",
      "All actions for this objective are conditional and handled by the checkpoint system.",
      "Your role:",
      "  1. Analyze the required values when prompted by the Checkpoint Status section.",
      "  2. Mark the prerequisite task step as complete via completed_task_step.",
      "The system will evaluate conditions and dispatch @ruvo child agents for branch actions.",
      "Do NOT perform branch actions (clicks, navigations) yourself \u2014 child agents handle those.",
      "After all checkpoints are resolved, the objective is complete.",
      "",
      "CHECKPOINTS:",
  };
  for (const auto& c : checkpoints) {
    const std::string type = c.eval_type && !c.eval_type->empty() ? *c.eval_type : "assertion";
    lines.push_back("  " + c.id + " (" + type + "): \"" + c.description + "\"");
    if (c.branches && !c.branches->branches.empty()) {
      // Branches are numbered from 1 within each checkpoint. A second branch with neither
      // condition nor event reads "branch 2: else → no action".
      int n = 0;
      for (const auto& b : c.branches->branches) {
        lines.push_back("    branch " + std::to_string(++n) + ": " +
                        (b.condition && !b.condition->empty() ? *b.condition : std::string("else")) + " \u2192 " +
                        (b.custom_event.empty() ? std::string("no action") : b.custom_event));
      }
    }
  }
  return join(lines);
}

std::string strip_passed_schedule_entries(const std::string& text, const std::vector<Checkpoint>& checkpoints) {
  std::vector<std::string> passed;
  for (const auto& c : checkpoints) {
    if (c.status == CheckpointStatus::PASSED) passed.push_back(c.id);
  }
  // With nothing passed the text is returned untouched, which also skips the schedule cut below.
  if (passed.empty()) return text;

  std::vector<std::string> lines = split_lines(text);
  std::vector<bool> removed(lines.size(), false);
  std::set<std::string> done;  // task-step numbers as written
  static constexpr std::string_view kCompleting = "completing step ";
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view t = base::pytext::strip(lines[i]);
    for (const auto& id : passed) {
      // The colon keeps cp_1 from matching an entry for cp_10.
      if (!starts_with(t, id + ":")) continue;
      removed[i] = true;
      // An entry "cp_1: after completing step 03" stores "3". If no digits follow the phrase, the
      // entry is still removed but no step is marked.
      if (size_t at = t.find(kCompleting); at != std::string_view::npos) {
        size_t p = at + kCompleting.size();
        size_t q = p;
        while (q < t.size() && t[q] >= '0' && t[q] <= '9') ++q;
        if (q > p) {
          // Leading zeros name the same step: keep the number's own digits.
          std::string_view digits = t.substr(p, q - p);
          while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
          done.insert(std::string(digits));
        }
      }
      break;
    }
  }

  // A separate pass is needed because a task step may stand above the schedule entry that names
  // it, so done must be complete first.
  std::vector<std::string> kept;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (removed[i]) continue;
    const std::string& line = lines[i];
    std::string out = line;
    std::string_view t = base::pytext::strip(line);
    for (const auto& n : done) {
      // The dot keeps step 1 from matching "12.", and the [DONE] test prevents a second mark when
      // the text is processed again.
      if (starts_with(t, n + ".") && t.find("[DONE]") == std::string_view::npos) {
        std::string_view rest = base::pytext::lstrip(t.substr(n.size() + 1));
        // The original indentation is kept, so "  3. Click Save" becomes "  3. [DONE] Click Save".
        std::string_view lead = std::string_view(line).substr(0, line.size() - base::pytext::lstrip(line).size());
        out = std::string(lead) + n + ". [DONE] " + std::string(rest);
        break;
      }
    }
    kept.push_back(std::move(out));
  }
  std::string result = join(kept);

  static constexpr std::string_view kHeader = "CHECKPOINT SCHEDULE:";
  // Looks for remaining entries after the first header. If no line there starts with "cp_",
  // everything from the header to the end of the text is dropped, with the whitespace before it.
  if (size_t h = result.find(kHeader); h != std::string::npos) {
    bool entry_left = false;
    for (const auto& l : split_lines(result.substr(h + kHeader.size()))) {
      if (starts_with(base::pytext::strip(l), "cp_")) {
        entry_left = true;
        break;
      }
    }
    if (!entry_left) result = std::string(base::pytext::rstrip(std::string_view(result).substr(0, h)));
  }
  return result;
}

}  // namespace agent::graph::nodes
