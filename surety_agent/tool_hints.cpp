/*
 * Builds a finished tool call's display line by matching the tool's name against a fixed chain of
 * cases and formatting the arguments each one needs. Arguments are looked up through a helper that
 * yields null for a missing key, so the formatters and counters take null and give empty text or
 * zero. An array payload adds its length to two of the cases, and an unknown name gives no hint.
 */
#include "surety_agent/tool_hints.hpp"

#include <nlohmann/json.hpp>

#include "base/pytext.hpp"
#include "base/utf8.hpp"

namespace surety_agent {

namespace {

constexpr std::string_view kSep = " \xc2\xb7 ";      // " · "
constexpr std::string_view kEllipsis = "\xe2\x80\xa6";  // "…"
// The ellipsis counts towards the cap but the quotes do not: 40 characters are shown whole, while
// 41 are cut to 39 plus the ellipsis.
constexpr size_t kQuoteCap = 40;
constexpr size_t kCidCap = 19;

// The result refers into args, or to one shared null when args is no object or lacks the key, so
// it must not outlive args.
const Json& member(const Json& args, const char* key) {
  static const Json null_value;
  if (!args.is_object()) return null_value;
  auto it = args.find(key);
  return it == args.end() ? null_value : *it;
}

bool is_set(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer() || v.is_number_unsigned()) return v.get<long long>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0.0;
  // The JSON library counts a string as one value, never as empty: ask its text.
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

// A text as itself, an integer in decimal, a list of integers as "[1, 2]";
// anything else as its one-line JSON text (a missing value is empty).
std::string text_form(const Json& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  return base::pytext::dumps(v);
}

std::string quoted(const Json& v) {
  std::string s = text_form(v);
  if (base::utf8::length(s) > kQuoteCap) {
    return "\"" + std::string(base::utf8::truncate(s, kQuoteCap - 1)) + std::string(kEllipsis) + "\"";
  }
  return "\"" + s + "\"";
}

size_t element_count(const Json& v) {
  if (!is_set(v)) return 0;
  if (v.is_string()) return base::utf8::length(v.get_ref<const std::string&>());
  if (v.is_array() || v.is_object()) return v.size();
  return 0;  // a number or true has nothing to count
}

// Zero takes the plural as well: 0 gives "0 matches", 1 gives "1 match" and 2 gives "2 results".
std::string count_word(size_t n, std::string_view word) {
  std::string out = std::to_string(n) + " " + std::string(word);
  if (n != 1) out += word == "match" ? "es" : "s";
  return out;
}

std::optional<std::string> non_empty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

std::optional<std::string> tool_detail(std::string_view name, const Json& args) {
  return tool_detail(name, args, Json());
}

std::optional<std::string> tool_detail(std::string_view name, const Json& args, const Json& payload) {
  // An empty array still sets the count, so a search without hits reads "0 results"; any other
  // payload leaves the count out.
  std::optional<size_t> result_count;
  if (payload.is_array()) result_count = payload.size();

  if (name == "graph_search_similar") {
    std::string out = quoted(member(args, "text"));
    if (result_count) out += std::string(kSep) + count_word(*result_count, "result");
    return out;
  }
  if (name == "source_grep") return quoted(member(args, "pattern"));
  if (name == "source_read") {
    // An anchor that is null, zero or empty gives way to line_range; if that is unset too, the
    // source id stands alone.
    const Json& anchor = is_set(member(args, "anchor")) ? member(args, "anchor") : member(args, "line_range");
    std::string sid = text_form(member(args, "source_id"));
    if (!sid.empty() && is_set(anchor)) return sid + " @ " + text_form(anchor);
    return non_empty(sid);
  }
  if (name == "graph_get_node" || name == "graph_get_edges") {
    return non_empty(std::string(base::utf8::truncate(text_form(member(args, "cid")), kCidCap)));
  }
  if (name == "graph_find_by_provenance") return non_empty(text_form(member(args, "source_id")));
  if (name == "graph_match_by_type") {
    std::string label = text_form(member(args, "label"));
    if (result_count && !label.empty()) return label + std::string(kSep) + count_word(*result_count, "match");
    return non_empty(label);
  }
  if (name == "ask_user") return count_word(element_count(member(args, "questions")), "question");
  if (name == "finalize_design") {
    static const std::pair<const char*, const char*> sections[] = {
        {"acs", "AC"}, {"scenarios", "scenario"}, {"tests", "test"}, {"gaps", "gap"}};
    std::string base;
    // Empty sections are left out. Two acs, one test and the phase "x" give "x: 2 ACs · 1 test";
    // with no elements at all the text after the phase is "wiring".
    for (const auto& [key, word] : sections) {
      size_t n = element_count(member(args, key));
      if (n == 0) continue;
      if (!base.empty()) base += kSep;
      base += count_word(n, word);
    }
    if (base.empty()) base = "wiring";
    const Json& phase = member(args, "phase");
    if (is_set(phase)) return text_form(phase) + ": " + base;
    return base;
  }
  if (name == "finalize_proposal") return count_word(element_count(member(args, "use_cases")), "use-case");
  if (name == "chat_turn") return count_word(element_count(member(args, "ops")), "change");
  return std::nullopt;
}

}  // namespace surety_agent
