/*
 * Checks citations, enum values, required fields and references. For a text cite, anchored_lines
 * parses the anchor, cuts the numbered text into views and joins the wanted lines without their
 * prefixes, so that verify_cite can look for the quote as a plain substring. The two patterns are
 * function-local statics, built on first use and shared by later calls.
 */
#include "surety_agent/validation/primitives.hpp"

#include "base/pytext.hpp"
#include "base/regex.hpp"

#include <nlohmann/json.hpp>

namespace surety_agent::validation {

namespace {

const base::Regex& line_prefix() {
  static const base::Regex re(R"(^\d+\| )");
  return re;
}

const base::Regex& anchor_pattern() {
  static const base::Regex re(R"(^L(\d+)-L(\d+)$)");
  return re;
}

// Only a prefix at the very start is cut, so "12| a | b" gives "a | b"; a line without one comes
// back whole.
std::string_view line_content(std::string_view line) {
  if (auto m = line_prefix().match(line)) return line.substr(m->byte_end());
  return line;
}

}  // namespace

std::optional<std::string> anchored_lines(std::string_view numbered_text, std::string_view anchor) {
  auto m = anchor_pattern().match(anchor);
  if (!m) return std::nullopt;
  // Digits of any script are read by their value; a number too large for 64
  // bits is beyond every text's line count, so the range cannot resolve.
  const auto a = base::pytext::parse_int(m->group(1));
  const auto b = base::pytext::parse_int(m->group(2));
  if (!a || !b) return std::nullopt;

  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = numbered_text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(numbered_text.substr(start));
      break;
    }
    lines.push_back(numbered_text.substr(start, nl - start));
    start = nl + 1;
  }
  const long long n = static_cast<long long>(lines.size());
  // These bounds protect the indexing below. With 5 lines, L2-L5 passes, while L0-L2, L4-L3 and
  // L5-L6 give nullopt.
  if (*a < 1 || *b < *a || *b > n) return std::nullopt;

  std::string out;
  for (long long i = *a; i <= *b; ++i) {
    if (i > *a) out += '\n';
    out += line_content(lines[static_cast<std::size_t>(i - 1)]);
  }
  return out;
}

std::optional<std::string> verify_cite(const CiteView& cite, std::string_view numbered_text,
                                       const std::set<std::string>& image_source_ids) {
  // Handled before anchored_lines, which would refuse this anchor because it is not of the L form.
  // The quote is not compared for an image.
  if (cite.anchor == "img#whole") {
    if (image_source_ids.count(std::string(cite.source_id))) return std::nullopt;
    return "img#whole cite against non-image source " + std::string(cite.source_id);
  }
  // Line feeds stay between the joined lines, so a quote may span lines, but it must not carry
  // their number prefixes.
  const auto segment = anchored_lines(numbered_text, cite.anchor);
  if (!segment) return "anchor " + std::string(cite.anchor) + " does not resolve in the source";
  // Byte containment of well-formed UTF-8 is code-point containment.
  if (segment->find(cite.quote) == std::string::npos)
    return "quote is not verbatim within " + std::string(cite.anchor);
  return std::nullopt;
}

std::optional<std::string> check_enum(std::string_view value, const std::vector<std::string>& allowed,
                                      std::string_view field) {
  for (const auto& a : allowed)
    if (a == value) return std::nullopt;
  std::string out(field);
  out += " '";
  out += value;
  out += "' not in {";
  for (std::size_t i = 0; i < allowed.size(); ++i) {
    if (i) out += ", ";
    out += allowed[i];
  }
  out += "}";
  return out;
}

std::vector<std::string> check_required(const Json& obj, const std::vector<std::string>& fields,
                                        std::string_view where) {
  std::vector<std::string> errors;
  for (const auto& f : fields) {
    // Stays true when obj is not an object, so each listed field is then reported instead of the
    // lookup being tried.
    bool missing = true;
    if (obj.is_object()) {
      auto it = obj.find(f);
      if (it != obj.end()) {
        const Json& v = *it;
        missing = v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()) ||
                  (v.is_array() && v.empty());
      }
    }
    if (missing) errors.push_back(std::string(where) + ": missing required field '" + f + "'");
  }
  return errors;
}

std::optional<std::string> check_ref_exists(std::string_view ref, const std::set<std::string>& known,
                                            std::string_view where) {
  if (known.count(std::string(ref))) return std::nullopt;
  return std::string(where) + ": unknown ref '" + std::string(ref) + "'";
}

}  // namespace surety_agent::validation
