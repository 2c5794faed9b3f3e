/*
 * Builds the one-line step label from a decision with plain string rules. Both public overloads
 * reduce their record to the same three inputs, the action type as text, the instruction and the
 * parameter JSON, and hand them to one shared function. That function picks a verb, trims the
 * instruction down to a target and joins the two, letting a parameter value take the target's
 * place for action types that have one.
 */
#include "agent/graph/nodes/visualizer.hpp"

#include "agent/py_value.hpp"
#include "base/pytext.hpp"
#include "base/regex.hpp"

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>

namespace agent::graph::nodes {

namespace {

// Compiled on the first call and shared afterwards. The `^` anchor leaves a tag word in the middle
// of an instruction untouched.
const base::Regex& grounding_prefix() {
  static const base::Regex re(R"(^\s*(?:PRIMARY|SECONDARY|TERTIARY|FALLBACK)\s*:\s*)", base::Regex::IGNORECASE);
  return re;
}
const base::Regex& grounding_suffix() {
  static const base::Regex re(R"(\s*;\s*role\s*=.*$)", base::Regex::IGNORECASE);
  return re;
}
const base::Regex& leading_wait() {
  static const base::Regex re(R"(^\s*wait(?:ing)?\b\s*)", base::Regex::IGNORECASE);
  return re;
}

std::string verb_of(const std::string& type) {
  static const std::pair<const char*, const char*> verbs[] = {
      {"click", "Clicking"},       {"select", "Selecting"}, {"type", "Typing"},   {"scroll", "Scrolling"},
      {"navigate", "Navigating to"}, {"press_key", "Pressing"}, {"analyze", "Reading"}, {"wait", "Waiting"}};
  for (const auto& [t, v] : verbs) {
    if (type == t) return v;
  }
  // An empty type has to leave here, since `substr(1)` on an empty view would throw.
  if (type.empty()) return "";
  // Steps over UTF-8 continuation bytes (10xxxxxx), so that a multi-byte first character is
  // uppercased whole instead of being cut in two.
  size_t first = 1;
  while (first < type.size() && (static_cast<unsigned char>(type[first]) & 0xC0) == 0x80) ++first;
  return base::pytext::upper(std::string_view(type).substr(0, first)) +
         base::pytext::lower(std::string_view(type).substr(first));
}

// The first listed parameter that holds a true value, as text.
std::string param(const Json& params, std::initializer_list<const char*> keys) {
  if (!params.is_object()) return "";
  for (const char* key : keys) {
    auto it = params.find(key);
    if (it != params.end() && py_truthy(*it)) return it->is_string() ? it->get<std::string>() : base::pytext::str(*it);
  }
  return "";
}

std::string label(const std::string& type, std::string_view instruction, const Json& params) {
  const std::string verb = verb_of(type);
  const std::string target = clean_instruction(instruction);
  if (verb.empty()) return target;
  auto with = [&](const std::string& v) { return v.empty() ? verb : verb + " " + v; };
  if (type == "type") {
    const std::string v = param(params, {"text", "value"});
    if (!v.empty()) return verb + " " + v;
    // The "into" keeps a field from reading as typed text: target "Email field" without a text
    // gives "Typing into Email field".
    return target.empty() ? verb : verb + " into " + target;
  }
  if (type == "navigate") {
    const std::string v = param(params, {"url"});
    return v.empty() ? with(target) : verb + " " + v;
  }
  if (type == "select") {
    const std::string v = param(params, {"value"});
    return v.empty() ? with(target) : verb + " " + v;
  }
  // Key and scroll labels ignore the instruction, so without the parameter only the bare verb
  // remains.
  if (type == "press_key") return with(param(params, {"key"}));
  if (type == "scroll") return with(param(params, {"direction"}));
  if (type == "analyze") {
    const std::string v = param(params, {"query"});
    if (!v.empty()) return verb + " " + v;
    return target.empty() ? verb : target;
  }
  if (type == "wait") {
    // Drops the instruction's own "wait" so that the verb is not doubled: "Wait for the page"
    // becomes "Waiting for the page". The `\b` in the pattern leaves "waitlist" whole.
    const std::string waiting(base::pytext::strip(leading_wait().sub("", target, 1)));
    return with(waiting);
  }
  return with(target);
}

}  // namespace

std::string clean_instruction(std::string_view instruction) {
  std::string s = grounding_prefix().sub("", instruction, 1);
  s = grounding_suffix().sub("", s, 1);
  return std::string(base::pytext::strip(s));
}

std::string template_label(const ReasoningDecision& d) {
  return label(d.action_type ? std::string(to_string(*d.action_type)) : "", d.action_instruction, d.action_params.get());
}

std::string template_label(const APDecision& d) {
  return label(d.action_type ? std::string(to_string(*d.action_type)) : "", d.action_instruction, d.action_params.get());
}

}  // namespace agent::graph::nodes
