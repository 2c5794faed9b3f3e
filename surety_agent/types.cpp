/*
 * Turns parsed JSON, or text that is parsed first, into typed records and turns those records back
 * into JSON. Each public validate call enters validate_top, which runs the reader for that record.
 * The reader pulls fields one at a time through a Fields object and hands each value to a small
 * converter, and nested records and lists recurse the same way. All of them append to one shared
 * error list, so a single pass gathers every failing field before a ValidationError is thrown.
 * Writing goes the other way: to_json chains puts on a Writer, and overloads of to_j pick the form
 * of each value.
 */
#include "surety_agent/types.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/pytext.hpp"

namespace surety_agent {

namespace {

using Errs = std::vector<FieldError>;

// An empty base yields the bare key, so top-level paths read "source" and not ".source". List
// positions pass through here as well: join("questions", "0") gives "questions.0".
std::string join(const std::string& base, std::string_view key) {
  if (base.empty()) return std::string(key);
  std::string out = base;
  out += '.';
  out += key;
  return out;
}

// Builds the what() text. Two errors for Question start with "2 validation errors for Question",
// and a single one drops the plural. An error with an empty path, which belongs to the whole
// value, gets only the indented message and no path line.
std::string report(const std::string& title, const Errs& errs) {
  std::string out = std::to_string(errs.size());
  out += errs.size() == 1 ? " validation error for " : " validation errors for ";
  out += title;
  for (const auto& e : errs) {
    out += '\n';
    if (!e.loc.empty()) {
      out += e.loc;
      out += "\n  ";
    } else {
      out += "  ";
    }
    out += e.msg;
  }
  return out;
}

// ---- converters: each checks one JSON value, reports at `loc`, and fills `out`
// only when the value is valid.

bool as_str(const Json& v, const std::string& loc, Errs& e, std::string& out) {
  if (!v.is_string()) {
    e.push_back({loc, "Input should be a valid string"});
    return false;
  }
  out = v.get<std::string>();
  return true;
}

// Accepts integers that fit a long long and floats without a fraction, so 3.0 becomes 3 while 3.5,
// "3" and true are errors.
bool as_int(const Json& v, const std::string& loc, Errs& e, long long& out) {
  // This test has to come before is_number_integer, which is also true for unsigned values.
  // Without it a number above the long long maximum would reach the plain conversion below and
  // wrap to a negative one.
  if (v.is_number_unsigned()) {
    auto u = v.get<unsigned long long>();
    if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
      e.push_back({loc, "Input should be a valid integer, unable to parse value as an integer"});
      return false;
    }
    out = static_cast<long long>(u);
    return true;
  }
  if (v.is_number_integer()) {
    out = v.get<long long>();
    return true;
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // The size limit keeps the cast defined: 9.2e18 lies just under 2^63, about 9.223e18, and
    // converting a double beyond the target range is undefined behaviour. The floor test alone
    // would let infinity through, because it equals its own floor.
    if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.2e18) {
      out = static_cast<long long>(d);
      return true;
    }
    e.push_back({loc, "Input should be a valid integer, got a number with a fractional part"});
    return false;
  }
  e.push_back({loc, "Input should be a valid integer"});
  return false;
}

bool as_bool(const Json& v, const std::string& loc, Errs& e, bool& out) {
  if (!v.is_boolean()) {
    e.push_back({loc, "Input should be a valid boolean"});
    return false;
  }
  out = v.get<bool>();
  return true;
}

// Checks only that the value is an object. Its members are kept as they are and no error is ever
// reported for them.
bool as_map(const Json& v, const std::string& loc, Errs& e, JsonBox& out) {
  if (!v.is_object()) {
    e.push_back({loc, "Input should be a valid dictionary"});
    return false;
  }
  out = JsonBox(v);
  return true;
}

// Cannot fail, so null is a normal value here. It takes the unused path and error list to match
// the signature that Fields expects of a converter.
bool as_any(const Json& v, const std::string&, Errs&, JsonBox& out) {
  out = JsonBox(v);
  return true;
}

// Returns a converter that accepts one exact string. The lambda keeps the pointer and not a copy,
// so the argument must outlive it, as the string literals passed by the readers do.
auto literal(const char* lit) {
  return [lit](const Json& v, const std::string& loc, Errs& e, std::string& out) {
    // The type test must come first, since get_ref throws when the value is not a string. The
    // comparison is by content because the left side is a std::string.
    if (!v.is_string() || v.get_ref<const std::string&>() != lit) {
      e.push_back({loc, std::string("Input should be '") + lit + "'"});
      return false;
    }
    out = lit;
    return true;
  };
}

// Matches case-sensitively against kRiskLevels. The message spells the levels out by hand, so a
// change to that array needs the same change here.
bool as_risk(const Json& v, const std::string& loc, Errs& e, std::string& out) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    for (const char* level : kRiskLevels) {
      if (s == level) {
        out = s;
        return true;
      }
    }
  }
  e.push_back({loc, "Input should be 'high', 'med' or 'low'"});
  return false;
}

// Builds a list converter from an element converter. It goes on after a bad element so that each
// one is reported, but stores the list only when all pass. For ["a", 1, "b", 2] under "actors"
// with as_str, the errors are at "actors.1" and "actors.3" and `out` keeps its old content.
template <class T, class Conv>
auto list_of(Conv conv) {
  return [conv](const Json& v, const std::string& loc, Errs& e, std::vector<T>& out) {
    if (!v.is_array()) {
      e.push_back({loc, "Input should be a valid list"});
      return false;
    }
    std::vector<T> items;
    items.reserve(v.size());
    bool ok = true;
    size_t i = 0;
    for (const auto& item : v) {
      T value{};
      if (conv(item, join(loc, std::to_string(i)), e, value)) {
        items.push_back(std::move(value));
      } else {
        ok = false;
      }
      // Counts input positions, not accepted items, so paths stay right after an earlier element
      // has failed.
      ++i;
    }
    if (ok) out = std::move(items);
    return ok;
  };
}

// Wraps a converter so that null is accepted and empties the optional. Whether the key may be
// missing is a separate matter, decided by the choice of req or opt in the reader.
template <class T, class Conv>
auto nullable(Conv conv) {
  return [conv](const Json& v, const std::string& loc, Errs& e, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    T value{};
    if (!conv(v, loc, e, value)) return false;
    out = std::move(value);
    return true;
  };
}

// Reads the declared fields of one JSON object; undeclared keys are never looked at.
class Fields {
 public:
  // Keeps references to the value and the error list, so it must not outlive either; the readers
  // use it as a local. The error count is saved before the object check, so a value that is not an
  // object already makes valid() false.
  Fields(const Json& v, std::string loc, Errs& errs)
      : obj_(v), loc_(std::move(loc)), errs_(errs), start_(errs.size()) {
    if (!v.is_object()) {
      errs_.push_back({loc_, "Input should be an object"});
      is_object_ = false;
    }
  }

  bool is_object() const { return is_object_; }
  // Compares with the count at construction because the list is shared with sibling and outer
  // records. If element 0 of a list left two errors, element 1 starts at 2 and is valid as long as
  // the size is still 2.
  bool valid() const { return errs_.size() == start_; }
  const std::string& loc() const { return loc_; }

  template <class T, class Conv>
  void req(const char* key, T& out, Conv conv) {
    // A value that is not an object has been reported once already, so its fields are skipped and
    // not each listed as missing.
    if (!is_object_) return;
    auto it = obj_.find(key);
    if (it == obj_.end()) {
      errs_.push_back({join(loc_, key), "Field required"});
      return;
    }
    // The converter's result is dropped, as failure shows only in the grown error list. A
    // converter that returned false without adding an error would therefore let the record pass
    // with the field at its default.
    conv(*it, join(loc_, key), errs_, out);
  }

  // Like req, but a missing key leaves `out` at the default from the struct. A key given as null
  // is not missing: it goes to the converter, so "chat": null is an error while leaving "chat" out
  // gives false.
  template <class T, class Conv>
  void opt(const char* key, T& out, Conv conv) {
    if (!is_object_) return;
    auto it = obj_.find(key);
    if (it == obj_.end()) return;
    conv(*it, join(loc_, key), errs_, out);
  }

  // A field given under its alias or under its own name; the alias wins.
  template <class T, class Conv>
  void req_alias(const char* alias, const char* name, T& out, Conv conv) {
    if (!is_object_) return;
    auto it = obj_.find(alias);
    const char* used = alias;
    // The second name is tried only when the alias key is absent. An alias with a bad value is an
    // error even if the field's own name holds a good one.
    if (it == obj_.end()) {
      it = obj_.find(name);
      used = name;
    }
    if (it == obj_.end()) {
      // When neither key is given, the report names the alias.
      errs_.push_back({join(loc_, alias), "Field required"});
      return;
    }
    // The path uses the key that was found, so the report points at what the sender wrote.
    conv(*it, join(loc_, used), errs_, out);
  }

  // After-validators see only a record whose fields all passed.
  void reject(std::string message) { errs_.push_back({loc_, "Value error, " + std::move(message)}); }

 private:
  const Json& obj_;
  std::string loc_;
  Errs& errs_;
  size_t start_;
  bool is_object_ = true;
};

// Declared without a general body, and each record supplies a specialization. A specialization
// must be declared before the code that uses it, so the reader of a nested record has to stand
// above the reader of the record that holds it.
template <class T>
bool read(const Json& v, const std::string& loc, Errs& e, T& out);

// Gives a record reader the shape of a converter, so records can be fields or list elements. The
// path passed in becomes the prefix for the inner fields, as in "source.kind".
template <class T>
bool as_record(const Json& v, const std::string& loc, Errs& e, T& out) {
  return read<T>(v, loc, e, out);
}

// The empty starting path makes field paths relative to the record being validated. An error on
// the value itself thus has no path.
template <class T>
T validate_top(const char* title, const Json& v) {
  Errs errs;
  T out{};
  if (!read<T>(v, "", errs, out)) throw ValidationError(title, std::move(errs));
  return out;
}

template <class T>
T validate_text(const char* title, std::string_view text) {
  Json parsed;
  // The try block covers parsing alone. Callers get a syntax error as a ValidationError with one
  // entry and no path, while errors from validate_top further down pass through unwrapped.
  try {
    parsed = base::pytext::loads(text);
  } catch (const std::exception& ex) {
    throw ValidationError(title, {{"", std::string("Invalid JSON: ") + ex.what()}});
  }
  return validate_top<T>(title, parsed);
}

// ---- record readers (fields in declaration order)

template <>
bool read(const Json& v, const std::string& loc, Errs& e, SourceIn& out) {
  // The pattern of all the readers: fill a local record, stop if any field failed, then move it
  // into `out`. Because of the local copy, a failed read leaves the caller's object unchanged.
  Fields f(v, loc, e);
  SourceIn r;
  f.req("source_id", r.source_id, as_str);
  f.req("source_cid", r.source_cid, as_str);
  f.req("kind", r.kind, as_str);
  f.req("numbered_text", r.numbered_text, as_str);
  if (!f.valid()) return false;
  out = std::move(r);
  return true;
}

template <>
bool read(const Json& v, const std::string& loc, Errs& e, ExistingUseCase& out) {
  Fields f(v, loc, e);
  ExistingUseCase r;
  f.req("id", r.id, as_str);
  f.req("title", r.title, as_str);
  f.req("summary", r.summary, as_str);
  if (!f.valid()) return false;
  out = std::move(r);
  return true;
}

template <>
bool read(const Json& v, const std::string& loc, Errs& e, ImageBlobRef& out) {
  Fields f(v, loc, e);
  ImageBlobRef r;
  f.req("path", r.path, as_str);
  f.req("cid", r.cid, as_str);
  if (!f.valid()) return false;
  out = std::move(r);
  return true;
}

template <>
bool read(const Json& v, const std::string& loc, Errs& e, ImageSourceIn& out) {
  Fields f(v, loc, e);
  ImageSourceIn r;
  f.req("source_id", r.source_id, as_str);
  f.req("source_cid", r.source_cid, as_str);
  f.req("media_type", r.media_type, as_str);
  f.req("blob_ref", r.blob_ref, as_record<ImageBlobRef>);
  if (!f.valid()) return false;
  out = std::move(r);
  return true;
}

template <>
bool read(const Json& v, const std::string& loc, Errs& e, AgentStateIn& out) {
  Fields f(v, loc, e);
  AgentStateIn r;
  // With both keys missing, the error is at "schema" below the path of this record, for example
  // "resume.agent_state.schema".
  f.req_alias("schema", "schema_version", r.schema_version, as_int);
  f.req("items", r.items, list_of<JsonBox>(as_map));
  f.req("provider_state", r.provider_state, as_str);
  if (!f.valid()) return false;
  out = std::move(r);
  return true;
}

template <>
bool read(const Json& v, const std::string& loc, Errs& e, ResumeState& out) {
  Fields f(v, loc, e);
  ResumeState r;
  f.req("agent_state", r.agent_state, as_record<AgentStateIn>);
  if (!f.valid()) return false;
  out = std::move(r);
  return true;
}

template <>
bool read(const Json& v, const std::string& loc, Errs& e, RunConfig& out) {
  Fields f(v, loc, e);
  RunConfig r;
  // The discriminator is required here, whereas readers that use opt for it accept a message
  // without one and keep the struct's default.
  f.req("type", r.type, literal("run_config"));
  f.req("version", r.version, as_int);
  f.req("session_id", r.session_id, as_str);
  f.req("mode", r.mode, as_str);
  f.req("source", r.source, as_record<SourceIn>);
  f.req("existing_use_cases", r.existing_use_cases,
        list_of<ExistingUseCase>(as_record<ExistingUseCase>));
  // req with nullable means the key must be there but may hold null.
  f.req("read_basis", r.read_basis, nullable<std::string>(as_str));
  f.req("max_free_text_rounds", r.max_free_text_rounds, as_int);
  // From here on a missing key keeps the default in RunConfig, such as "extract" for verb. Of
  // these fields, only the ones wrapped in nullable also accept null.
  f.opt("graph_reads", r.graph_reads, as_bool);
  f.opt("verb", r.verb, as_str);
  f.opt("chat", r.chat, as_bool);
  f.opt("resume", r.resume, nullable<ResumeState>(as_record<ResumeState>));
  f.opt("image_sources", r.image_sources, list_of<ImageSourceIn>(as_record<ImageSourceIn>));
  f.opt("topology", r.topology, nullable<JsonBox>(as_map));
  f.opt("style_note_digest", r.style_note_digest, nullable<std::string>(as_str));
  f.opt("design_budget", r.design_budget, nullable<JsonBox>(as_map));
  if (!f.valid()) return false;
  out = std::move(r);
  return true;
}

template <>
bool read(const Json& v, const std::string& loc, Errs& e, GraphQueryMsg& out) {
  Fields f(v, loc, e);
  GraphQueryMsg r;
  // A missing type leaves "graph_query" in place, and a different string is an error.
  f.opt("type", r.type, literal("graph_query"));
  f.req("id", r.id, as_str);
  f.req("method", r.method, as_str);
  f.req("params", r.params, as_map);
  if (!f.valid()) return false;
  out = std::move(r);
  return true;
}

template <>
bool read(const Json& v, const std::string& loc, Errs& e, GraphResultMsg& out) {
  Fields f(v, loc, e);
  GraphResultMsg r;
  f.req("type", r.type, literal("graph_result"));
  f.req("id", r.id, as_str);
  f.req("ok", r.ok, as_bool);
  // A missing result and an explicit null both end up as null, so the two cannot be told apart
  // later. Nothing here ties ok to result or error, and any combination passes.
  f.opt("result", r.result, as_any);
  f.opt("error", r.error, nullable<std::string>(as_str));
  if (!f.valid()) return false;
  out = std::move(r);
  return true;
}

template <>
bool read(const Json& v, const std::string& loc, Errs& e, UserMessageMsg& out) {
  Fields f(v, loc, e);
  UserMessageMsg r;
  f.opt("type", r.type, literal("user_message"));
  f.req("message_id", r.message_id, as_str);
  f.req("text", r.text, as_str);
  if (!f.valid()) return false;
  out = std::move(r);
  return true;
}

template <>
bool read(const Json& v, const std::string& loc, Errs& e, TokenRefreshMsg& out) {
  Fields f(v, loc, e);
  TokenRefreshMsg r;
  f.opt("type", r.type, literal("token_refresh"));
  f.req("token", r.token, as_str);
  if (!f.valid()) return false;
  out = std::move(r);
  return true;
}

template <>
bool read(const Json& v, const std::string& loc, Errs& e, QuestionOption& out) {
  Fields f(v, loc, e);
  QuestionOption r;
  f.req("label", r.label, as_str);
  f.req("detail", r.detail, as_str);
  if (!f.valid()) return false;
  out = std::move(r);
  return true;
}

template <>
bool read(const Json& v, const std::string& loc, Errs& e, Question& out) {
  Fields f(v, loc, e);
  Question r;
  f.req("id", r.id, as_str);
  f.req("text", r.text, as_str);
  f.req("risk", r.risk, as_risk);
  f.req("rationale", r.rationale, as_str);
  f.req("options", r.options, list_of<QuestionOption>(as_record<QuestionOption>));
  f.req("recommended_index", r.recommended_index, as_int);
  f.req("allow_free_text", r.allow_free_text, as_bool);
  // The checks below compare fields with each other, so they need all of them converted. With a
  // broken option, only the field errors are reported.
  if (!f.valid()) return false;
  // Tested before the index so that an empty list gets its own message; with no options every
  // index would be out of range.
  if (r.options.empty()) {
    f.reject("a question must offer options");
    return false;
  }
  // The size is cast to signed so that both sides of the comparison have the same type. With two
  // options, 0 and 1 pass, while -1 and 2 are rejected.
  if (r.recommended_index < 0 || r.recommended_index >= static_cast<long long>(r.options.size())) {
    f.reject("recommended_index out of range");
    return false;
  }
  out = std::move(r);
  return true;
}

template <>
bool read(const Json& v, const std::string& loc, Errs& e, QuestionBatch& out) {
  Fields f(v, loc, e);
  QuestionBatch r;
  f.opt("type", r.type, literal("ask_user"));
  // An empty list passes. A bad label deep inside is reported with its full path, for example
  // "questions.1.options.0.label".
  f.req("questions", r.questions, list_of<Question>(as_record<Question>));
  if (!f.valid()) return false;
  out = std::move(r);
  return true;
}

template <>
bool read(const Json& v, const std::string& loc, Errs& e, Answer& out) {
  Fields f(v, loc, e);
  Answer r;
  f.req("id", r.id, as_str);
  // Only the type is checked, as the question and its options are not at hand here. Both this and
  // free_text may be null in the same answer.
  f.req("selected_index", r.selected_index, nullable<long long>(as_int));
  f.req("free_text", r.free_text, nullable<std::string>(as_str));
  if (!f.valid()) return false;
  out = std::move(r);
  return true;
}

template <>
bool read(const Json& v, const std::string& loc, Errs& e, UserResponse& out) {
  Fields f(v, loc, e);
  UserResponse r;
  f.req("type", r.type, literal("user_response"));
  f.req("answers", r.answers, list_of<Answer>(as_record<Answer>));
  if (!f.valid()) return false;
  out = std::move(r);
  return true;
}

template <>
bool read(const Json& v, const std::string& loc, Errs& e, ReadBasisEntry& out) {
  Fields f(v, loc, e);
  ReadBasisEntry r;
  f.req("source_id", r.source_id, as_str);
  f.req("source_cid", r.source_cid, as_str);
  if (!f.valid()) return false;
  out = std::move(r);
  return true;
}

template <>
bool read(const Json& v, const std::string& loc, Errs& e, Cite& out) {
  Fields f(v, loc, e);
  Cite r;
  f.req("source_id", r.source_id, as_str);
  f.req("anchor", r.anchor, as_str);
  f.req("quote", r.quote, as_str);
  if (!f.valid()) return false;
  out = std::move(r);
  return true;
}

template <>
bool read(const Json& v, const std::string& loc, Errs& e, CriterionIn& out) {
  Fields f(v, loc, e);
  CriterionIn r;
  f.req("text", r.text, as_str);
  f.req("cite", r.cite, as_record<Cite>);
  if (!f.valid()) return false;
  out = std::move(r);
  return true;
}

template <>
bool read(const Json& v, const std::string& loc, Errs& e, MatchesExisting& out) {
  Fields f(v, loc, e);
  MatchesExisting r;
  f.req("cid", r.cid, as_str);
  f.opt("reason", r.reason, nullable<std::string>(as_str));
  if (!f.valid()) return false;
  out = std::move(r);
  return true;
}

// Reads a list of citations and then requires a length of one. The length is checked only after
// every element has passed, so two citations with one broken give just the element's errors. A
// wrong length is reported at the list itself: three valid ones end in "not 3".
bool exactly_one_cite(const Json& v, const std::string& loc, Errs& e, std::vector<Cite>& out) {
  std::vector<Cite> cites;
  if (!list_of<Cite>(as_record<Cite>)(v, loc, e, cites)) return false;
  if (cites.size() != 1) {
    e.push_back({loc, cites.empty() ? "List should have at least 1 item after validation, not 0"
                                    : "List should have at most 1 item after validation, not " +
                                          std::to_string(cites.size())});
    return false;
  }
  out = std::move(cites);
  return true;
}

template <>
bool read(const Json& v, const std::string& loc, Errs& e, UseCaseProposal& out) {
  Fields f(v, loc, e);
  UseCaseProposal r;
  f.req("temp_ref", r.temp_ref, as_str);
  f.req("title", r.title, as_str);
  f.opt("description", r.description, nullable<std::string>(as_str));
  f.opt("summary", r.summary, nullable<std::string>(as_str));
  // A missing key and null both give an empty optional, but [] gives an optional that holds an
  // empty list. The difference survives writing, as null against [].
  f.opt("actors", r.actors, nullable<std::vector<std::string>>(list_of<std::string>(as_str)));
  f.opt("value", r.value, nullable<std::string>(as_str));
  f.req("risk", r.risk, as_risk);
  f.req("cite", r.cite, exactly_one_cite);
  // Without nullable, a missing key means an empty list and null is an error.
  f.opt("criteria", r.criteria, list_of<CriterionIn>(as_record<CriterionIn>));
  f.opt("depends_on_hint", r.depends_on_hint, list_of<std::string>(as_str));
  f.opt("matches_existing", r.matches_existing,
        nullable<MatchesExisting>(as_record<MatchesExisting>));
  f.opt("conflicts_with", r.conflicts_with,
        nullable<std::vector<std::string>>(list_of<std::string>(as_str)));
  if (!f.valid()) return false;
  out = std::move(r);
  return true;
}

template <>
bool read(const Json& v, const std::string& loc, Errs& e, ProposalSet& out) {
  Fields f(v, loc, e);
  ProposalSet r;
  f.req("version", r.version, as_int);
  f.req("read_basis", r.read_basis, list_of<ReadBasisEntry>(as_record<ReadBasisEntry>));
  f.req("use_cases", r.use_cases, list_of<UseCaseProposal>(as_record<UseCaseProposal>));
  if (!f.valid()) return false;
  out = std::move(r);
  return true;
}

// ---- JSON forms

Json to_j(const std::string& s, const JsonForm&) { return s; }
Json to_j(long long n, const JsonForm&) { return n; }
// Keeps flags as JSON true and false. A raw const char* would also land here, because its built-in
// conversion to bool ranks above building a std::string, so text has to arrive as std::string.
Json to_j(bool b, const JsonForm&) { return b; }
// The boxed value is written whole. The form has no effect inside it, so nulls within it stay even
// with exclude_none.
Json to_j(const JsonBox& b, const JsonForm&) { return b.get(); }
// The return type takes this overload out of the running for types without a to_json member. The
// form is passed on, so nested records follow the same options as the outer one.
template <class T>
auto to_j(const T& rec, const JsonForm& form) -> decltype(rec.to_json(form)) {
  return rec.to_json(form);
}
template <class T>
Json to_j(const std::vector<T>& items, const JsonForm& form) {
  // Starts as an array so that an empty vector is written as []; a default Json would be null.
  Json arr = Json::array();
  for (const auto& item : items) arr.push_back(to_j(item, form));
  return arr;
}

// Collects the members of one object. It holds a reference to the form and is meant to live for a
// single chained expression ending in done().
class Writer {
 public:
  explicit Writer(const JsonForm& form) : form_(form), obj_(Json::object()) {}
  template <class T>
  Writer& put(const char* key, const T& value) {
    obj_[key] = to_j(value, form_);
    return *this;
  }
  // Overload resolution prefers this version for optionals because it is more specialized than the
  // general put.
  template <class T>
  Writer& put(const char* key, const std::optional<T>& value) {
    // With exclude_none an empty optional leaves no key. Fields read with req and nullable, such
    // as read_basis in RunConfig, then fail as "Field required" if that JSON is validated again.
    if (value) {
      obj_[key] = to_j(*value, form_);
    } else if (!form_.exclude_none) {
      obj_[key] = nullptr;
    }
    return *this;
  }
  // An any-typed field: null is a null member like any other.
  Writer& put_any(const char* key, const JsonBox& value) {
    // The general put would write the null even with exclude_none, since a JsonBox is not an
    // optional.
    if (!value->is_null() || !form_.exclude_none) obj_[key] = value.get();
    return *this;
  }
  // Moves the object out, so call it once and last.
  Json done() { return std::move(obj_); }

 private:
  const JsonForm& form_;
  Json obj_;
};

}  // namespace

// The base class is initialized first, so report() reads the title and errors before they are
// moved into the members.
ValidationError::ValidationError(std::string title, std::vector<FieldError> errors)
    : std::runtime_error(report(title, errors)), title_(std::move(title)), errors_(std::move(errors)) {}

// #T turns the type name into the report title, so renaming a struct also changes the error text
// that callers see.
#define SURETY_RECORD_VALIDATE(T) \
  T T::validate(const Json& value) { return validate_top<T>(#T, value); }
#define SURETY_RECORD_VALIDATE_JSON(T) \
  T T::validate_json(std::string_view text) { return validate_text<T>(#T, text); }

// One line per record defines its validate function. A record declared in the header but absent
// here would fail at link time once something calls it.
SURETY_RECORD_VALIDATE(SourceIn)
SURETY_RECORD_VALIDATE(ExistingUseCase)
SURETY_RECORD_VALIDATE(ImageBlobRef)
SURETY_RECORD_VALIDATE(ImageSourceIn)
SURETY_RECORD_VALIDATE(AgentStateIn)
SURETY_RECORD_VALIDATE(ResumeState)
SURETY_RECORD_VALIDATE(RunConfig)
SURETY_RECORD_VALIDATE_JSON(RunConfig)
SURETY_RECORD_VALIDATE(GraphQueryMsg)
SURETY_RECORD_VALIDATE(GraphResultMsg)
SURETY_RECORD_VALIDATE_JSON(GraphResultMsg)
SURETY_RECORD_VALIDATE(UserMessageMsg)
SURETY_RECORD_VALIDATE_JSON(UserMessageMsg)
SURETY_RECORD_VALIDATE(TokenRefreshMsg)
SURETY_RECORD_VALIDATE_JSON(TokenRefreshMsg)
SURETY_RECORD_VALIDATE(QuestionOption)
SURETY_RECORD_VALIDATE(Question)
SURETY_RECORD_VALIDATE(QuestionBatch)
SURETY_RECORD_VALIDATE(Answer)
SURETY_RECORD_VALIDATE(UserResponse)
SURETY_RECORD_VALIDATE_JSON(UserResponse)
SURETY_RECORD_VALIDATE(ReadBasisEntry)
SURETY_RECORD_VALIDATE(Cite)
SURETY_RECORD_VALIDATE(CriterionIn)
SURETY_RECORD_VALIDATE(MatchesExisting)
SURETY_RECORD_VALIDATE(UseCaseProposal)
SURETY_RECORD_VALIDATE(ProposalSet)

#undef SURETY_RECORD_VALIDATE
#undef SURETY_RECORD_VALIDATE_JSON

Json SourceIn::to_json(const JsonForm& form) const {
  return Writer(form)
      .put("source_id", source_id)
      .put("source_cid", source_cid)
      .put("kind", kind)
      .put("numbered_text", numbered_text)
      .done();
}

Json ExistingUseCase::to_json(const JsonForm& form) const {
  return Writer(form).put("id", id).put("title", title).put("summary", summary).done();
}

Json ImageBlobRef::to_json(const JsonForm& form) const {
  return Writer(form).put("path", path).put("cid", cid).done();
}

Json ImageSourceIn::to_json(const JsonForm& form) const {
  return Writer(form)
      .put("source_id", source_id)
      .put("source_cid", source_cid)
      .put("media_type", media_type)
      .put("blob_ref", blob_ref)
      .done();
}

// Only the key depends on the form. The reader accepts both spellings, so either output can be
// validated again.
Json AgentStateIn::to_json(const JsonForm& form) const {
  return Writer(form)
      .put(form.by_alias ? "schema" : "schema_version", schema_version)
      .put("items", items)
      .put("provider_state", provider_state)
      .done();
}

Json ResumeState::to_json(const JsonForm& form) const {
  return Writer(form).put("agent_state", agent_state).done();
}

// The form travels down through resume, so by_alias also decides the key inside its agent_state.
Json RunConfig::to_json(const JsonForm& form) const {
  return Writer(form)
      .put("type", type)
      .put("version", version)
      .put("session_id", session_id)
      .put("mode", mode)
      .put("source", source)
      .put("existing_use_cases", existing_use_cases)
      .put("read_basis", read_basis)
      .put("max_free_text_rounds", max_free_text_rounds)
      .put("graph_reads", graph_reads)
      .put("verb", verb)
      .put("chat", chat)
      .put("resume", resume)
      .put("image_sources", image_sources)
      .put("topology", topology)
      .put("style_note_digest", style_note_digest)
      .put("design_budget", design_budget)
      .done();
}

Json GraphQueryMsg::to_json(const JsonForm& form) const {
  return Writer(form).put("type", type).put("id", id).put("method", method).put("params", params).done();
}

Json GraphResultMsg::to_json(const JsonForm& form) const {
  return Writer(form)
      .put("type", type)
      .put("id", id)
      .put("ok", ok)
      .put_any("result", result)
      .put("error", error)
      .done();
}

Json UserMessageMsg::to_json(const JsonForm& form) const {
  return Writer(form).put("type", type).put("message_id", message_id).put("text", text).done();
}

Json TokenRefreshMsg::to_json(const JsonForm& form) const {
  return Writer(form).put("type", type).put("token", token).done();
}

Json QuestionOption::to_json(const JsonForm& form) const {
  return Writer(form).put("label", label).put("detail", detail).done();
}

// Writes whatever the struct holds without repeating the option and index checks. A Question
// filled in by hand can thus produce JSON that validate rejects.
Json Question::to_json(const JsonForm& form) const {
  return Writer(form)
      .put("id", id)
      .put("text", text)
      .put("risk", risk)
      .put("rationale", rationale)
      .put("options", options)
      .put("recommended_index", recommended_index)
      .put("allow_free_text", allow_free_text)
      .done();
}

Json QuestionBatch::to_json(const JsonForm& form) const {
  return Writer(form).put("type", type).put("questions", questions).done();
}

// Both optional fields are required on reading, so an answer written with exclude_none may not
// validate again.
Json Answer::to_json(const JsonForm& form) const {
  return Writer(form)
      .put("id", id)
      .put("selected_index", selected_index)
      .put("free_text", free_text)
      .done();
}

Json UserResponse::to_json(const JsonForm& form) const {
  return Writer(form).put("type", type).put("answers", answers).done();
}

Json ReadBasisEntry::to_json(const JsonForm& form) const {
  return Writer(form).put("source_id", source_id).put("source_cid", source_cid).done();
}

Json Cite::to_json(const JsonForm& form) const {
  return Writer(form).put("source_id", source_id).put("anchor", anchor).put("quote", quote).done();
}

Json CriterionIn::to_json(const JsonForm& form) const {
  return Writer(form).put("text", text).put("cite", cite).done();
}

Json MatchesExisting::to_json(const JsonForm& form) const {
  return Writer(form).put("cid", cid).put("reason", reason).done();
}

// cite comes out as an array even though it holds one citation, while the cite of each criterion
// is a plain object. The reader expects the same two shapes.
Json UseCaseProposal::to_json(const JsonForm& form) const {
  return Writer(form)
      .put("temp_ref", temp_ref)
      .put("title", title)
      .put("description", description)
      .put("summary", summary)
      .put("actors", actors)
      .put("value", value)
      .put("risk", risk)
      .put("cite", cite)
      .put("criteria", criteria)
      .put("depends_on_hint", depends_on_hint)
      .put("matches_existing", matches_existing)
      .put("conflicts_with", conflicts_with)
      .done();
}

Json ProposalSet::to_json(const JsonForm& form) const {
  return Writer(form)
      .put("version", version)
      .put("read_basis", read_basis)
      .put("use_cases", use_cases)
      .done();
}

}  // namespace surety_agent
