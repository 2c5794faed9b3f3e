/*
 * Renders history entries in order, choosing a layout from each entry's action type. Assertion
 * results are first indexed by step, so that an assert entry can show its recorded sub-checks.
 * Assert, analyze, wait and if_else entries finish before the general error branch, while the
 * other types pass that branch first and then reach their own layout. Optional JSON is read
 * through small lookup helpers that tolerate missing keys and non-objects. Lines collect in one
 * vector and are joined at the end.
 */
#include "agent/graph/nodes/action_history.hpp"

#include "agent/py_value.hpp"
#include "base/pytext.hpp"

#include <nlohmann/json.hpp>

#include <map>

namespace agent::graph::nodes {

namespace {

using Json = nlohmann::ordered_json;

// A value's text form: text unchanged, null as "None", numbers as Python prints them.
std::string tx(const Json& v) { return v.is_string() ? v.get<std::string>() : base::pytext::str(v); }

// The contains test must come first, because operator[] on a const Json may not be given a missing
// key. Params that are not an object also yield the fallback.
std::string param(const Json& params, const char* key, const std::string& fallback) {
  return params.is_object() && params.contains(key) ? tx(params[key]) : fallback;
}
// Keeps the JSON type instead of turning it into text. A bare string literal converts to both
// fallback types and would be ambiguous, so callers wrap it in std::string or Json.
Json param(const Json& params, const char* key, const Json& fallback) {
  return params.is_object() && params.contains(key) ? params[key] : fallback;
}
std::string key_text(const Json& m, const char* key, const std::string& fallback) {
  return m.is_object() && m.contains(key) ? tx(m[key]) : fallback;
}
// A non-object, a missing key and a falsy value all count as false.
bool key_truthy(const Json& m, const char* key) { return m.is_object() && m.contains(key) && py_truthy(m[key]); }

// Operators a and b, with the second one failing, give "a=PASS, b=FAIL".
std::string sub_parts(const std::vector<SubCheckResult>& subs) {
  std::string out;
  for (size_t i = 0; i < subs.size(); ++i) {
    if (i) out += ", ";
    out += subs[i].operator_ + "=" + (subs[i].passed ? "PASS" : "FAIL");
  }
  return out;
}

}  // namespace

std::string format_rich_history(const std::vector<HistoryEntry>& history,
                                const std::vector<AssertionResult>& results) {
  if (history.empty()) return "  (No actions taken yet)";
  // Holds pointers into results, which must stay unchanged during this call. Results without a
  // step are skipped, and when two share a step the later one replaces the earlier.
  std::map<std::int64_t, const AssertionResult*> by_step;
  for (const auto& r : results) {
    if (r.step) by_step[*r.step] = &r;
  }
  std::vector<std::string> lines;
  for (const HistoryEntry& e : history) {
    const std::string step = std::to_string(e.step);
    const std::string type = e.action_type;
    const std::string& instr = e.action_instruction;
    const std::string prefix = e.success ? "+" : "x";
    const std::string goal = e.current_goal && !e.current_goal->empty() ? "[Goal: " + *e.current_goal + "] " : "";
    // Anything but an object becomes an empty object, so the lookups below take their fallbacks.
    const Json params = e.action_params && e.action_params->get().is_object() ? e.action_params->get() : Json::object();
    // Shared by all headlines, after a one-character mark. Step 3 with goal "Log in" and a 500 ms
    // wait reads "+ Step 3: [Goal: Log in] wait 500ms".
    const std::string head = " Step " + step + ": " + goal;
    auto rationale = [&] {
      if (e.rationale && !e.rationale->empty()) lines.push_back("  Rationale: " + *e.rationale);
    };

    if (type == "assert") {
      auto it = by_step.find(e.step);
      if (it != by_step.end()) {
        const AssertionResult& r = *it->second;
        // Every status other than "passed" is shown as FAILED with its sub-check details.
        if (to_string(r.status) == std::string_view("passed")) {
          std::string det = r.sub_results.empty() ? "" : " (" + std::to_string(r.sub_results.size()) + " checks passed)";
          lines.push_back("+" + head + "assert \"" + instr + "\" -> PASSED" + det);
        } else {
          std::string det;
          if (!r.sub_results.empty()) {
            // An unnamed operator reads as AND, for example " [AND: a=PASS, b=FAIL]".
            const std::string comp = r.composite_operator.empty() ? "AND" : base::pytext::upper(r.composite_operator);
            det = " [" + comp + ": " + sub_parts(r.sub_results) + "]";
          }
          lines.push_back("x" + head + "assert \"" + instr + "\" -> FAILED" + det);
        }
      } else {
        // No result is recorded for this step, so the entry's own success flag decides.
        lines.push_back(prefix + head + "assert \"" + instr + "\" -> " + (e.success ? "PASSED" : "FAILED"));
      }
      rationale();
      continue;
    }
    if (type == "analyze") {
      lines.push_back("+" + head + "analyze key=" + param(params, "key", std::string("?")) + " \"" +
                      param(params, "query", instr) + "\"");
      rationale();
      continue;
    }
    if (type == "wait") {
      lines.push_back("+" + head + "wait " + tx(param(params, "ms", Json(1000))) + "ms");
      rationale();
      continue;
    }
    if (type == "if_else") {
      const Json subs = e.sub_results && e.sub_results->get().is_array() ? e.sub_results->get() : Json::array();
      // Points into subs, the local copy, so subs must outlive it. The first branch flagged as
      // winner is used and later ones are ignored.
      const Json* winner = nullptr;
      for (const auto& b : subs) {
        if (key_truthy(b, "is_winner")) {
          winner = &b;
          break;
        }
      }
      if (winner) {
        lines.push_back("+" + head + "if-else -> branch \"" + key_text(*winner, "condition", "else") + "\" won -> " +
                        key_text(*winner, "action", "?"));
      } else {
        lines.push_back("x" + head + "if-else -> no branch matched");
      }
      rationale();
      const Json children =
          e.child_history && e.child_history->get().is_array() ? e.child_history->get() : Json::array();
      if (!children.empty()) {
        lines.push_back("  --- child agent (" + std::to_string(children.size()) + " steps) ---");
        for (const auto& c : children) {
          // Kept as JSON so that a null or missing instruction prints as empty quotes rather than
          // "None".
          const Json instruction = c.is_object() && c.contains("action_instruction") ? c["action_instruction"] : Json();
          lines.push_back(std::string("  ") + (key_truthy(c, "success") ? "+" : "x") + " child step " +
                          key_text(c, "step", "?") + ": " + key_text(c, "action_type", "?") + " \"" +
                          (py_truthy(instruction) ? tx(instruction) : "") + "\"");
        }
        lines.push_back("  --- end child ---");
      }
      continue;
    }
    // Needs both a failure and an error text. A failed entry without a text goes on to the layouts
    // below.
    if (!e.success && e.error && !e.error->empty()) {
      lines.push_back("x" + head + type + " \"" + instr + "\" -> Error: " + *e.error);
      rationale();
      continue;
    }
    if (type == "click" || type == "select") {
      std::string detail = " -> done";
      std::string ip = "+";
      const Json fb = e.click_target_feedback ? e.click_target_feedback->get() : Json();
      // Without usable feedback the line keeps the plain "+" and " -> done".
      if (py_truthy(fb)) {
        const std::string role = key_text(fb, "role", "");
        const std::string name = key_text(fb, "name", "");
        const Json hint = fb.is_object() && fb.contains("position_hint") ? fb["position_hint"] : Json();
        const std::string pos = py_truthy(hint) ? " [" + tx(hint) + "]" : "";
        const std::string via = key_text(fb, "source", "vision") == "dom" ? "DOM" : "vision";
        const std::string hit = " -> hit " + role + " \"" + name + "\"";
        const Json focus = e.focus_after_action ? e.focus_after_action->get() : Json();
        // Disabled is tested before focus: a disabled target turns the mark to "x", and the focus
        // result is then not mentioned. Missing focus data adds no remark, since only a present
        // record without a truthy "focused" does.
        if (key_truthy(fb, "disabled")) {
          detail = hit + " [disabled]" + pos + " (" + via + "), no effect";
          ip = "x";
        } else if (py_truthy(focus) && !key_truthy(focus, "focused")) {
          detail = hit + pos + " (" + via + "), no element focused";
        } else {
          detail = hit + pos + " (" + via + ")";
        }
      }
      lines.push_back(ip + head + type + " \"" + instr + "\"" + detail);
    } else if (type == "type") {
      lines.push_back("+" + head + "type \"" + param(params, "text", instr) + "\" -> typed");
    } else if (type == "navigate") {
      lines.push_back("+" + head + "navigate \"" + param(params, "url", instr) + "\" -> URL changed");
    } else if (type == "scroll") {
      lines.push_back("+" + head + "scroll -> scrolled " + param(params, "direction", std::string("down")));
    } else if (type == "press_key") {
      lines.push_back("+" + head + "press_key \"" + param(params, "key", instr) + "\" -> pressed");
    } else {
      lines.push_back(prefix + head + type + " \"" + instr + "\" -> " + (e.success ? "done" : "failed"));
    }
    rationale();
  }
  std::string out;
  // Newlines go between lines only, so the text has no trailing newline.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\n";
    out += lines[i];
  }
  return out;
}

}  // namespace agent::graph::nodes
