/*
 * Turns records of named values into a table from reference text to value text, and scans texts
 * for {{...}} and ${...} references to replace, collect or check them. The table from
 * `build_lookup_table` feeds `resolve_text` and `extract_variable_refs`; the remaining operations
 * read the records directly. `replace_one` resolves a single match, first as a whole and then as a
 * root plus a path that `apply_path` walks. A record that is not a map throws as soon as its
 * syntax or secret flag is read. Between calls only the compiled patterns are kept, each built on
 * first use.
 */
#include "agent/variables.hpp"

#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "agent/py_value.hpp"
#include "base/pytext.hpp"
#include "base/regex.hpp"

namespace agent {

namespace {

// The inner match is lazy, so "{{a}} {{b}}" gives two references rather than one long one.
const base::Regex& double_brace_re() {
  static const base::Regex re(R"(\{\{(.+?)\}\})");
  return re;
}
const base::Regex& dollar_brace_re() {
  static const base::Regex re(R"(\$\{(.+?)\})");
  return re;
}
// Fits one name with one index, "items[2]" giving "items" and "2". A segment such as "a[0][1]"
// does not fit and is treated as a plain key.
const base::Regex& bracket_seg_re() {
  static const base::Regex re(R"((\w+)\[(\d+)\])");
  return re;
}
// The word boundaries keep "checkout" and "verified" from counting as assertions.
const base::Regex& assertion_keywords() {
  static const base::Regex re(R"(\b(assert|verify|check|confirm|ensure)\b)", base::Regex::IGNORECASE);
  return re;
}
const base::Regex& conditional_keywords() {
  static const base::Regex re(R"(\b(if|else)\b)", base::Regex::IGNORECASE);
  return re;
}

// The result points into `obj`, so it holds only while `obj` lives unchanged. A value that is not
// a map has no members and gives nullptr.
const Json* member(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Records must be maps: anything else is the caller's error.
const Json& record_map(const Json& record) {
  if (!record.is_object()) throw std::invalid_argument("variable record must be a map, got: " + base::pytext::repr(record));
  return record;
}

// A missing syntax reads as empty text, which the callers take as "cannot be referenced" and skip.
std::string syntax_of(const Json& record) {
  const Json* s = member(record_map(record), "syntax");
  if (s == nullptr) return "";
  return s->is_string() ? s->get<std::string>() : py_text(*s);
}

bool is_secret(const Json& record) {
  const Json* s = member(record_map(record), "secret");
  return s != nullptr && py_truthy(*s);
}

bool empty_text(const std::optional<std::string>& t) { return !t || t->empty(); }

// A text holding a JSON list or map becomes that structure; everything else
// stays as it is.
Json parse_if_string(const Json& value) {
  if (!value.is_string()) return value;
  try {
    Json parsed = base::pytext::loads(value.get_ref<const std::string&>());
    // Scalars are dropped here: the text "42" parses as a number but must stay the text "42".
    if (parsed.is_object() || parsed.is_array()) return parsed;
  } catch (const std::exception&) {
  }
  return value;
}

// Navigates `value` along a dotted path; nullopt when the path cannot be followed.
std::optional<Json> apply_path(const Json& value, std::string_view path) {
  static const base::Regex bracket_only(R"(\[(\d+)\])");
  Json current = parse_if_string(value);
  std::size_t pos = 0;
  // A position one past the size marks the end. For "items[1].name" (13 characters) the segments
  // start at 0 and 9, then `pos` becomes 14 and the loop stops.
  while (pos <= path.size()) {
    std::size_t dot = path.find('.', pos);
    std::string_view seg = path.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    pos = dot == std::string_view::npos ? path.size() + 1 : dot + 1;
    // Empty segments are skipped, so "a..b" reads as "a.b" and an empty path yields the whole
    // value.
    if (seg.empty()) continue;
    // A nested text that holds JSON is opened only when another segment follows; as the last value
    // it is returned as text.
    current = parse_if_string(current);
    if (auto m = bracket_only.fullmatch(seg)) {
      if (!current.is_array()) return std::nullopt;
      auto idx = base::pytext::parse_int(m->group(1));
      if (!idx || *idx < 0 || static_cast<std::size_t>(*idx) >= current.size()) return std::nullopt;
      current = Json(current[static_cast<std::size_t>(*idx)]);
    } else if (auto b = bracket_seg_re().fullmatch(seg)) {
      // The bracket form is tried before the plain key, so a map key spelled "items[2]" cannot be
      // reached by a path.
      if (!current.is_object()) return std::nullopt;
      const Json* named = member(current, b->group(1));
      if (named == nullptr) return std::nullopt;
      Json inner = parse_if_string(*named);
      if (!inner.is_array()) return std::nullopt;
      auto idx = base::pytext::parse_int(b->group(2));
      if (!idx || *idx < 0 || static_cast<std::size_t>(*idx) >= inner.size()) return std::nullopt;
      current = Json(inner[static_cast<std::size_t>(*idx)]);
    } else if (current.is_object()) {
      const Json* next = member(current, seg);
      if (next == nullptr) return std::nullopt;
      current = Json(*next);
    } else if (current.is_array()) {
      auto idx = base::pytext::parse_int(seg);
      if (!idx) return std::nullopt;
      long long n = static_cast<long long>(current.size());
      // Only this dotted form counts from the end: in a list of 3, -1 becomes 2, while -4 becomes
      // -1 and is refused.
      long long i = *idx < 0 ? *idx + n : *idx;
      if (i < 0 || i >= n) return std::nullopt;
      current = Json(current[static_cast<std::size_t>(i)]);
    } else {
      // Segments remain but the value is a scalar, so there is nothing to step into.
      return std::nullopt;
    }
  }
  return current;
}

std::string render_resolved(const Json& value) {
  return value.is_array() || value.is_object() ? json_text(value) : plain_text(value);
}

std::string replace_one(const base::Match& m, const LookupTable& table) {
  std::string syntax(m.group(0));
  // The whole reference wins over a path, so an entry whose own syntax contains a dot is found
  // first. Table values must be texts; `get` throws on others.
  if (const Json* hit = member(table, syntax)) return hit->get<std::string>();
  std::string_view inner = m.group(1);
  std::size_t dot = inner.find('.');
  if (dot == std::string_view::npos) return syntax;
  std::string root(inner.substr(0, dot));
  std::string_view path = inner.substr(dot + 1);
  // The root may be defined in either brace style, so "${user.name}" can use an entry "{{user}}"
  // with the path "name". The first root found decides: if its path fails, the reference stays as
  // written and the other style is not tried.
  for (const std::string& root_syntax : {"{{" + root + "}}", "${" + root + "}"}) {
    if (const Json* hit = member(table, root_syntax)) {
      auto found = apply_path(*hit, path);
      return found ? render_resolved(*found) : syntax;
    }
  }
  return syntax;
}

std::vector<std::string> inner_names(const base::Regex& re, std::string_view text) {
  std::vector<std::string> out;
  re.for_each(text, [&](const base::Match& m) {
    out.emplace_back(m.group(1));
    return true;
  });
  return out;
}

}  // namespace

std::string plain_text(const Json& value) { return py_text(value); }

std::string json_text(const Json& value) { return base::pytext::dumps(value); }

LookupTable build_lookup_table(const Json& variables, bool include_secrets) {
  LookupTable table = Json::object();
  if (variables.is_null() || !variables.is_object() || variables.empty()) return table;
  for (const auto& [name, record] : variables.items()) {
    if (!include_secrets && is_secret(record)) continue;
    std::string syntax = syntax_of(record);
    const Json* value = member(record, "value");
    // A null value leaves its reference standing in the text, whereas an empty text value replaces
    // it with nothing.
    if (syntax.empty() || value == nullptr || value->is_null()) continue;
    // Keyed by syntax, not by name: when two records share a syntax, the later value wins.
    table[syntax] = plain_text(*value);
  }
  return table;
}

std::string resolve_text(const std::string& text, const LookupTable& table) {
  if (text.empty() || !table.is_object() || table.empty()) return text;
  auto replacer = [&](const base::Match& m) { return replace_one(m, table); };
  // The second pass reads the output of the first, so a {{a}} whose value is "${b}" ends as the
  // value of b. A {{...}} brought in by the second pass stays.
  std::string first = double_brace_re().sub(replacer, text);
  return dollar_brace_re().sub(replacer, first);
}

std::optional<std::string> resolve_text(const std::optional<std::string>& text, const LookupTable& table) {
  if (!text) return text;
  return resolve_text(*text, table);
}

Json extract_variable_refs(const std::optional<std::string>& text, const LookupTable& table) {
  Json refs = Json::object();
  if (empty_text(text) || !table.is_object() || table.empty()) return refs;
  for (const base::Regex* re : {&double_brace_re(), &dollar_brace_re()}) {
    re->for_each(*text, [&](const base::Match& m) {
      std::string whole(m.group(0));
      // Repeats collapse into one entry, and a dotted reference is listed only if the table holds
      // it whole.
      if (const Json* hit = member(table, whole)) refs[whole] = *hit;
      return true;
    });
  }
  return refs;
}

Json store_value_to_variable(const std::string& key, const Json& value) {
  const Json* raw = &value;
  if (value.is_object()) {
    // Presence decides, not content: a null `extracted_value` still wins over `value`. A map with
    // neither key is stored whole.
    if (const Json* e = member(value, "extracted_value")) {
      raw = e;
    } else if (const Json* v = member(value, "value")) {
      raw = v;
    }
  }
  Json record = Json::object();
  record["syntax"] = "{{" + key + "}}";
  // Structures are written as JSON so that `apply_path` can parse them again for a reference like
  // {{key.field}}.
  record["value"] = raw->is_array() || raw->is_object() ? json_text(*raw) : plain_text(*raw);
  record["type"] = "memory";
  // Not secret, so `build_lookup_table` keeps the record by default.
  record["secret"] = false;
  return record;
}

Json merge_store_into_variables(const Json& variables, const Json& store_data) {
  if (!store_data.is_object()) throw std::invalid_argument("store data must be a map");
  Json result = variables.is_object() ? variables : Json::object();
  for (const auto& [key, value] : store_data.items()) result[key] = store_value_to_variable(key, value);
  return result;
}

Json filter_variables_by_objective(const Json& variables, const std::optional<std::string>& objective) {
  if (!variables.is_object() || variables.empty() || empty_text(objective)) return nullptr;
  Json out = Json::object();
  for (const auto& [name, record] : variables.items()) {
    std::string syntax = syntax_of(record);
    // The syntax must occur literally: "{{user.name}}" in the objective does not select a record
    // with the syntax "{{user}}".
    if (!syntax.empty() && objective->find(syntax) != std::string::npos) out[name] = record;
  }
  return out.empty() ? Json(nullptr) : out;
}

std::vector<std::string> find_invented_variables(const std::optional<std::string>& text, const Json& variables) {
  if (empty_text(text)) return {};
  std::vector<std::string> found = inner_names(double_brace_re(), *text);
  for (auto& n : inner_names(dollar_brace_re(), *text)) found.push_back(std::move(n));
  if (found.empty()) return {};
  std::set<std::string> known;
  if (variables.is_object()) {
    for (const auto& [name, record] : variables.items()) {
      std::string syntax = syntax_of(record);
      for (const base::Regex* re : {&double_brace_re(), &dollar_brace_re()}) {
        // Known names come from inside each syntax, not from the record names; a syntax without
        // braces adds none.
        for (auto& n : inner_names(*re, syntax)) known.insert(std::move(n));
      }
    }
  }
  std::vector<std::string> invented;
  for (const auto& name : found) {
    // With "{{user}}" defined, "user.email" is accepted through its root "user"; without a dot the
    // root is the whole name.
    std::string root = name.substr(0, name.find('.'));
    if (!known.count(name) && !known.count(root)) invented.push_back(name);
  }
  return invented;
}

std::vector<std::string> validate_secret_usage(const std::optional<std::string>& objective, const Json& variables) {
  if (!variables.is_object() || variables.empty() || empty_text(objective)) return {};
  std::vector<std::string> secrets;
  for (const auto& [name, record] : variables.items()) {
    if (!is_secret(record)) continue;
    std::string syntax = syntax_of(record);
    if (!syntax.empty()) secrets.push_back(std::move(syntax));
  }
  if (secrets.empty()) return {};
  // Keyword and secret must share a clause: "type {{pw}} and verify the title" splits at "and" and
  // gives no message, while "verify {{pw}} is shown" gives one.
  static const base::Regex separator(R"([,;.]|\band\b|\bthen\b)", base::Regex::IGNORECASE);
  std::vector<std::string> messages;
  for (const auto& piece : separator.split(*objective)) {
    const std::string clause = piece.value_or("");
    bool has_assertion = assertion_keywords().contains(clause);
    bool has_conditional = conditional_keywords().contains(clause);
    if (!has_assertion && !has_conditional) continue;
    // A clause that names two secrets gives two messages.
    for (const auto& syntax : secrets) {
      if (clause.find(syntax) == std::string::npos) continue;
      // When both kinds of keyword occur, as in "check if {{pw}} is set", the message says
      // assertion.
      messages.push_back("Secret variable " + syntax + " used in " + (has_assertion ? "assertion" : "conditional") +
                         " context: " + base::pytext::repr_str(base::pytext::strip(clause)));
    }
  }
  return messages;
}

}  // namespace agent
