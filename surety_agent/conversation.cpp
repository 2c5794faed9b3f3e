/*
 * Keeps the ordered record of a tool-using model conversation and converts it to and from JSON.
 * The decoders walk incoming JSON, gather failures in one Issues list and report them together in
 * a single exception. An Item is checked and written to its compact JSON text once, when it is
 * built, and its copies share that constant state. Conversation appends items and grows the joined
 * text alongside them, so wire_text() can build a body without writing old items again. A model
 * round runs through turn_request, accept_turn and then add_tool_result for the pending calls in
 * order; until those are answered, no user message or further request is accepted.
 */
#include "surety_agent/conversation.hpp"

#include "base/pytext.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>

namespace surety_agent {

namespace pytext = base::pytext;

namespace {

// The body's wire form: compact, non-ASCII as itself, no NaN or infinity.
const pytext::DumpOptions kWire = [] {
  pytext::DumpOptions o;
  o.ensure_ascii = false;
  // With this off, a NaN or infinity makes the dump throw std::invalid_argument, which Item::make
  // catches and keeps as the item's wire_error.
  o.allow_nan = false;
  // These separators have to match the punctuation that the write_* functions below spell out by
  // hand, so that nested values and the text around them have one form, as in {"a":1,"b":2}.
  o.item_separator = ",";
  o.key_separator = ":";
  return o;
}();

// The budgets' measure: json.dumps(value, ensure_ascii=False).
const pytext::DumpOptions kMeasure = [] {
  pytext::DumpOptions o;
  // The separators stay at their defaults, ", " and ": ", so a measured size can exceed the
  // compact wire size: {"a": 1} counts 8 bytes here and 7 on the wire.
  o.ensure_ascii = false;
  return o;
}();

void write_value(std::string& out, const Json& v) { pytext::dumps_to(out, v, kWire); }
// Escapes strings the same way as kWire does; changing one without the other would give keys and
// values inside one item different forms.
void write_text(std::string& out, std::string_view s) { pytext::dumps_str_to(out, s, /*ensure_ascii=*/false); }

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// ---- decoding ----------------------------------------------------------------

// Collects every failing field of one record, by path.
struct Issues {
  std::vector<std::string> list;
  void add(const std::string& path, std::string_view reason) {
    // An empty path stands for the value being decoded itself. A nested failure reads like
    // "items.2.data.tool_calls.0.arguments: input should be an object".
    list.push_back((path.empty() ? std::string("(root)") : path) + ": " + std::string(reason));
  }
  bool empty() const { return list.empty(); }
};

// Joins path parts with dots and adds no leading dot at the root: "" and "verb" give "verb",
// "data" and "turn_id" give "data.turn_id".
std::string sub(const std::string& path, std::string_view name) {
  return path.empty() ? std::string(name) : path + "." + std::string(name);
}
// An array index becomes an ordinary path part, so "items" and 2 give "items.2".
std::string sub(const std::string& path, std::size_t index) { return sub(path, std::to_string(index)); }

// Returns null only for an absent key. A key present with JSON null yields a pointer to that null,
// which is why callers with optional fields test is_null() as well. The pointer refers into
// `object` and lives no longer than it does.
const Json* member(const Json& object, std::string_view name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::int64_t> as_integer(const Json& v) {
  // The unsigned case has to come first, because is_number_integer() is also true for unsigned
  // numbers and a value above the signed maximum would then wrap to a negative one instead of
  // being refused.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Accepts floats that are whole numbers: 3.0 gives 3, while 3.5 gives nothing. The bound lies
    // just below 2^63 (about 9.223e18), because casting a double outside the signed range is
    // undefined behaviour.
    if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// A required member: reports it missing and returns null.
const Json* need(const Json& object, std::string_view name, const std::string& path, Issues& issues) {
  const Json* v = member(object, name);
  if (!v) issues.add(sub(path, name), "field required");
  return v;
}

// On failure this returns an empty string as a placeholder and leaves an issue behind. The same
// holds for the other need_* helpers: decoding goes on to find further failures, and the caller
// must look at the issues before it uses the result.
std::string need_text(const Json& object, std::string_view name, const std::string& path, Issues& issues) {
  const Json* v = need(object, name, path, issues);
  if (!v) return {};
  if (!v->is_string()) {
    issues.add(sub(path, name), "input should be text");
    return {};
  }
  return v->get<std::string>();
}

std::int64_t need_integer(const Json& object, std::string_view name, const std::string& path, Issues& issues) {
  const Json* v = need(object, name, path, issues);
  if (!v) return 0;
  auto i = as_integer(*v);
  if (!i) issues.add(sub(path, name), "input should be an integer");
  return i.value_or(0);
}

SharedJson need_object(const Json& object, std::string_view name, const std::string& path, Issues& issues) {
  const Json* v = need(object, name, path, issues);
  if (!v) return {};
  if (!v->is_object()) {
    issues.add(sub(path, name), "input should be an object");
    return {};
  }
  // Copies the object out of the input, so the record does not depend on the lifetime of the
  // decoded JSON.
  return SharedJson(*v);
}

bool expect_object(const Json& v, const std::string& path, Issues& issues) {
  if (v.is_object()) return true;
  issues.add(path, "input should be an object");
  return false;
}

// `parse` must return an optional, and that optional type is also the result type. A value that is
// not text and a text that `parse` does not know end in the same issue; `choices` is only used to
// word it.
template <class Parse>
auto need_choice(const Json& object, std::string_view name, const std::string& path, Issues& issues, Parse parse,
                 std::string_view choices) -> decltype(parse(std::string_view())) {
  const Json* v = need(object, name, path, issues);
  if (!v) return std::nullopt;
  if (v->is_string()) {
    if (auto r = parse(v->get_ref<const std::string&>())) return r;
  }
  issues.add(sub(path, name), "input should be one of " + std::string(choices));
  return std::nullopt;
}

// These lists appear in error texts only and decide nothing. They must be kept in step by hand
// with the enumerators and with the kinds tested in decode_item.
constexpr std::string_view kOutcomes = "'complete', 'refusal', 'content_filter', 'truncated', 'malformed_tool_call'";
constexpr std::string_view kStatuses = "'ok', 'error', 'truncated', 'aborted'";
constexpr std::string_view kKinds =
    "'source_context', 'seed_use_cases', 'user_message', 'image_source', 'assistant_turn', 'tool_result'";

std::optional<ToolCall> decode_tool_call(const Json& v, const std::string& path, Issues& issues) {
  if (!expect_object(v, path, issues)) return std::nullopt;
  // The issue list is shared with the surrounding record, so success is judged by whether this
  // call added to it, not by whether it is empty.
  std::size_t before = issues.list.size();
  ToolCall call;
  call.id = need_text(v, "id", path, issues);
  call.name = need_text(v, "name", path, issues);
  call.arguments = need_object(v, "arguments", path, issues);
  if (issues.list.size() != before) return std::nullopt;
  return call;
}

AssistantTurnData decode_assistant_data(const Json& v, const std::string& path, Issues& issues) {
  AssistantTurnData d;
  if (!expect_object(v, path, issues)) return d;
  d.turn_id = need_integer(v, "turn_id", path, issues);
  d.attempt = need_integer(v, "attempt", path, issues);
  // The fallback only fills the field; need_choice has already recorded an issue, so the caller
  // rejects the record and the substituted outcome is not used.
  d.outcome = need_choice(v, "outcome", path, issues, parse_outcome, kOutcomes).value_or(Outcome::complete);
  d.provider_state = need_text(v, "provider_state", path, issues);
  // The key is required, but an empty array is fine for a turn that calls no tools.
  if (const Json* calls = need(v, "tool_calls", path, issues)) {
    if (!calls->is_array()) {
      issues.add(sub(path, "tool_calls"), "input should be an array");
    } else {
      // A bad call does not end the loop, so one pass reports the failures of all calls, each
      // under its own index.
      for (std::size_t i = 0; i < calls->size(); ++i)
        if (auto c = decode_tool_call((*calls)[i], sub(sub(path, "tool_calls"), i), issues))
          d.tool_calls.push_back(std::move(*c));
    }
  }
  // Citations and the summary are optional, and null is treated like an absent key. Either way the
  // field stays unset and is left out when the turn is written again.
  if (const Json* c = member(v, "citations"); c && !c->is_null()) {
    if (c->is_array())
      d.citations = SharedJson(*c);
    else
      issues.add(sub(path, "citations"), "input should be an array");
  }
  if (const Json* s = member(v, "summary_text"); s && !s->is_null()) {
    if (s->is_string())
      d.summary_text = s->get<std::string>();
    else
      issues.add(sub(path, "summary_text"), "input should be text");
  }
  return d;
}

ToolResultData decode_tool_result_data(const Json& v, const std::string& path, Issues& issues) {
  ToolResultData d;
  if (!expect_object(v, path, issues)) return d;
  d.tool_call_id = need_text(v, "tool_call_id", path, issues);
  d.name = need_text(v, "name", path, issues);
  d.status =
      need_choice(v, "status", path, issues, parse_tool_result_status, kStatuses).value_or(ToolResultStatus::ok);
  // A payload may be any JSON value, null included; only a missing key is an issue.
  if (const Json* p = need(v, "payload", path, issues)) d.payload = SharedJson(*p);
  return d;
}

Binding decode_binding(const Json& v, const std::string& path, Issues& issues) {
  Binding b;
  if (!expect_object(v, path, issues)) return b;
  b.provider = need_text(v, "provider", path, issues);
  b.model_snapshot = need_text(v, "model_snapshot", path, issues);
  b.template_version = need_text(v, "template_version", path, issues);
  b.template_digest = need_text(v, "template_digest", path, issues);
  b.inference_profile_digest = need_text(v, "inference_profile_digest", path, issues);
  return b;
}

Usage decode_usage(const Json& v, const std::string& path, Issues& issues) {
  Usage u;
  if (!expect_object(v, path, issues)) return u;
  u.input_tokens = need_integer(v, "input_tokens", path, issues);
  u.output_tokens = need_integer(v, "output_tokens", path, issues);
  if (const Json* c = need(v, "credits", path, issues)) {
    // Integers are accepted as well as floats, so credits of 2 are read as 2.0.
    if (c->is_number())
      u.credits = c->get<double>();
    else
      issues.add(sub(path, "credits"), "input should be a number");
  }
  return u;
}

// Decodes one element of `items`; nullopt (with issues) when it fails.
std::optional<Item> decode_item(const Json& v, const std::string& path, Issues& issues) {
  if (!expect_object(v, path, issues)) return std::nullopt;
  const Json* kind = need(v, "kind", path, issues);
  if (!kind) return std::nullopt;
  // A kind that is not text becomes an empty string, matches no branch below and so ends in the
  // same "one of" issue as an unknown kind.
  const std::string kind_text = kind->is_string() ? kind->get<std::string>() : std::string();
  // Taken so that only this item's failures count; earlier elements of the same array may already
  // have left issues in the shared list.
  std::size_t before = issues.list.size();
  auto free_form = [&]() { return need_object(v, "data", path, issues); };
  std::optional<Item::Value> value;
  if (kind_text == SourceContextItem::kind) {
    value = SourceContextItem{free_form()};
  } else if (kind_text == SeedUseCasesItem::kind) {
    value = SeedUseCasesItem{free_form()};
  } else if (kind_text == UserMessageItem::kind) {
    value = UserMessageItem{free_form()};
  } else if (kind_text == ImageSourceItem::kind) {
    value = ImageSourceItem{free_form()};
  } else if (kind_text == AssistantTurnItem::kind) {
    if (const Json* d = need(v, "data", path, issues))
      value = AssistantTurnItem{decode_assistant_data(*d, sub(path, "data"), issues)};
  } else if (kind_text == ToolResultItem::kind) {
    if (const Json* d = need(v, "data", path, issues))
      value = ToolResultItem{decode_tool_result_data(*d, sub(path, "data"), issues)};
  } else {
    issues.add(sub(path, "kind"), "input should be one of " + std::string(kKinds));
    return std::nullopt;
  }
  // This has to come before an Item is built. After a failure `value` may hold placeholders, such
  // as null data, and the Item constructor would throw its own exception at once, losing the paths
  // gathered so far and the remaining elements.
  if (!value || issues.list.size() != before) return std::nullopt;
  // Each alternative has its own Item constructor, so the visit picks the matching one, which
  // checks the record and writes its wire text.
  return std::visit([](auto&& item) { return Item(std::move(item)); }, std::move(*value));
}

// Ends a decode: throws with the whole list of issues, or hands `value` through. The list is moved
// out, so `issues` is spent after a throw. Callers that need only the check pass 0.
template <class T>
T or_throw(T value, std::string_view record, Issues& issues) {
  if (!issues.empty()) throw ConversationRecordError(std::string(record), std::move(issues.list));
  return value;
}

// ---- records built in code ------------------------------------------------------

void check_free_form(const SharedJson& data, Issues& issues) {
  if (!data->is_object()) issues.add("data", "input should be an object");
}

void check_assistant(const AssistantTurnData& d, Issues& issues) {
  // Records built in code bypass the decoders, and SharedJson can hold any JSON value, so the
  // object and array rules are enforced again here. The paths match those of a decoded item.
  for (std::size_t i = 0; i < d.tool_calls.size(); ++i)
    if (!d.tool_calls[i].arguments->is_object())
      issues.add("data.tool_calls." + std::to_string(i) + ".arguments", "input should be an object");
  if (d.citations && !(*d.citations)->is_array()) issues.add("data.citations", "input should be an array");
}

// ---- wire text ----------------------------------------------------------------

void write_free_form(std::string& out, std::string_view kind, const SharedJson& data) {
  out += R"({"kind":")";
  // The kind is one of the fixed item names and needs no escaping; free text has to go through
  // write_text instead.
  out += kind;
  out += R"(","data":)";
  write_value(out, *data);
  out += '}';
}

void write_tool_call(std::string& out, const ToolCall& c) {
  out += R"({"id":)";
  write_text(out, c.id);
  out += R"(,"name":)";
  write_text(out, c.name);
  out += R"(,"arguments":)";
  write_value(out, *c.arguments);
  out += '}';
}

// Writes the keys in a fixed order without building a JSON tree first. Optional keys are left out
// entirely when unset, not written as null.
void write_assistant(std::string& out, const AssistantTurnData& d) {
  out += R"({"kind":"assistant_turn","data":{"turn_id":)";
  out += std::to_string(d.turn_id);
  out += R"(,"attempt":)";
  out += std::to_string(d.attempt);
  out += R"(,"outcome":")";
  out += to_string(d.outcome);
  out += R"(","provider_state":)";
  if (!d.provider_state_literal.empty())
    out += d.provider_state_literal;
  else
    write_text(out, d.provider_state);
  out += R"(,"tool_calls":[)";
  for (std::size_t i = 0; i < d.tool_calls.size(); ++i) {
    if (i) out += ',';
    write_tool_call(out, d.tool_calls[i]);
  }
  out += ']';
  if (d.citations) {
    out += R"(,"citations":)";
    write_value(out, **d.citations);
  }
  if (d.summary_text) {
    out += R"(,"summary_text":)";
    write_text(out, *d.summary_text);
  }
  out += "}}";
}

void write_tool_result(std::string& out, const ToolResultData& d) {
  out += R"({"kind":"tool_result","data":{"tool_call_id":)";
  write_text(out, d.tool_call_id);
  out += R"(,"name":)";
  write_text(out, d.name);
  out += R"(,"status":")";
  out += to_string(d.status);
  out += R"(","payload":)";
  write_value(out, *d.payload);
  out += "}}";
}

void write_binding(std::string& out, const Binding& b) {
  out += R"({"provider":)";
  write_text(out, b.provider);
  out += R"(,"model_snapshot":)";
  write_text(out, b.model_snapshot);
  out += R"(,"template_version":)";
  write_text(out, b.template_version);
  out += R"(,"template_digest":)";
  write_text(out, b.template_digest);
  out += R"(,"inference_profile_digest":)";
  write_text(out, b.inference_profile_digest);
  out += '}';
}

// Leaves the items array open. The caller must add the item texts joined by commas and then close
// with "]}", as ConversationModel::dumps and Conversation::wire_text do.
void write_body_head(std::string& out, std::int64_t schema, const std::string& verb,
                     const std::optional<Binding>& binding) {
  out += R"({"schema":)";
  out += std::to_string(schema);
  out += R"(,"verb":)";
  write_text(out, verb);
  if (binding) {
    out += R"(,"binding":)";
    write_binding(out, *binding);
  }
  out += R"(,"items":[)";
}

// Uses the decoded provider_state and not the literal, so text dumped from this tree can differ in
// its escapes from the wire text while meaning the same.
Json assistant_json(const AssistantTurnData& d) {
  Json calls = Json::array();
  for (const auto& c : d.tool_calls) calls.push_back(c.to_json());
  Json data = {{"turn_id", d.turn_id},
               {"attempt", d.attempt},
               {"outcome", to_string(d.outcome)},
               {"provider_state", d.provider_state},
               {"tool_calls", std::move(calls)}};
  if (d.citations) data["citations"] = **d.citations;
  if (d.summary_text) data["summary_text"] = *d.summary_text;
  return data;
}

Json tool_result_json(const ToolResultData& d) {
  return {{"tool_call_id", d.tool_call_id}, {"name", d.name}, {"status", to_string(d.status)}, {"payload", *d.payload}};
}

// The common shape of the payloads that the conversation itself supplies for calls it aborts, in
// restore and in accept_turn.
Json error_payload(std::string_view code, std::string_view message) {
  return {{"error_code", code}, {"message", message}};
}

}  // namespace

// ---- small records ------------------------------------------------------------

ConversationRecordError::ConversationRecordError(std::string record, std::vector<std::string> issues)
    : std::invalid_argument("invalid " + record + ": " + join(issues, "; ")), issues_(std::move(issues)) {}

// A default value holds JSON null rather than a null pointer, so a record whose field was never
// filled can still be read; the object checks then refuse it where an object is required.
SharedJson::SharedJson() : value_(std::make_shared<const Json>()) {}
SharedJson::SharedJson(Json value) : value_(std::make_shared<const Json>(std::move(value))) {}
bool SharedJson::operator==(const SharedJson& other) const {
  // Copies that share one value are equal without a walk through it; otherwise the contents are
  // compared.
  return value_ == other.value_ || *value_ == *other.value_;
}

std::string_view to_string(Outcome outcome) {
  switch (outcome) {
    case Outcome::complete: return "complete";
    case Outcome::refusal: return "refusal";
    case Outcome::content_filter: return "content_filter";
    case Outcome::truncated: return "truncated";
    case Outcome::malformed_tool_call: return "malformed_tool_call";
  }
  // Reached only for a value outside the enumerators, which a cast could produce.
  return "complete";
}

std::string_view to_string(ToolResultStatus status) {
  switch (status) {
    case ToolResultStatus::ok: return "ok";
    case ToolResultStatus::error: return "error";
    case ToolResultStatus::truncated: return "truncated";
    case ToolResultStatus::aborted: return "aborted";
  }
  return "ok";
}

std::optional<Outcome> parse_outcome(std::string_view text) {
  // Compares against to_string, so the spellings live in one place. A new enumerator must be added
  // to this list too, or its text is refused on decoding although it can be written.
  for (Outcome o : {Outcome::complete, Outcome::refusal, Outcome::content_filter, Outcome::truncated,
                    Outcome::malformed_tool_call})
    if (to_string(o) == text) return o;
  return std::nullopt;
}

std::optional<ToolResultStatus> parse_tool_result_status(std::string_view text) {
  for (ToolResultStatus s :
       {ToolResultStatus::ok, ToolResultStatus::error, ToolResultStatus::truncated, ToolResultStatus::aborted})
    if (to_string(s) == text) return s;
  return std::nullopt;
}

ToolCall ToolCall::from_json(const Json& value) {
  Issues issues;
  auto call = decode_tool_call(value, "", issues);
  // The empty ToolCall only gives or_throw something to pass through: decode_tool_call returns
  // nothing only after recording an issue, so the exception is thrown and the substitute is not
  // returned.
  return or_throw(call.value_or(ToolCall{}), "ToolCall", issues);
}

Json ToolCall::to_json() const { return {{"id", id}, {"name", name}, {"arguments", *arguments}}; }

bool AssistantTurnData::operator==(const AssistantTurnData& o) const {
  // provider_state_literal is left out on purpose of equality: it is another spelling of
  // provider_state, so turns that differ only there are equal even though their wire bytes may
  // differ.
  return turn_id == o.turn_id && attempt == o.attempt && outcome == o.outcome &&
         provider_state == o.provider_state && tool_calls == o.tool_calls && citations == o.citations &&
         summary_text == o.summary_text;
}

AssistantTurnItem AssistantTurnItem::from_json(const Json& value, std::string_view provider_state_literal) {
  Issues issues;
  AssistantTurnItem item;
  if (expect_object(value, "", issues)) {
    // The kind may be absent here, since the caller has already chosen the type, but one that is
    // present must be right.
    if (const Json* kind = member(value, "kind"); kind && !(kind->is_string() && *kind == AssistantTurnItem::kind))
      issues.add("kind", "input should be 'assistant_turn'");
    if (const Json* d = need(value, "data", "", issues)) item.data = decode_assistant_data(*d, "data", issues);
  }
  // Throws before the literal is looked at, so the comparison below runs against a provider_state
  // that was really decoded and not against a placeholder.
  or_throw(0, "AssistantTurnItem", issues);
  if (!provider_state_literal.empty()) {
    // Kept only when it is exactly the text that was decoded, so the bytes
    // replayed can never say something else.
    try {
      // Text that is not JSON raises std::invalid_argument, which is swallowed below. The literal
      // is then dropped and the turn is written from provider_state; a bad literal does not fail
      // the record.
      Json back = pytext::loads(provider_state_literal);
      if (back.is_string() && back.get_ref<const std::string&>() == item.data.provider_state)
        item.data.provider_state_literal = std::string(provider_state_literal);
    } catch (const std::invalid_argument&) {
    }
  }
  return item;
}

Binding Binding::from_json(const Json& value) {
  Issues issues;
  Binding b = decode_binding(value, "", issues);
  return or_throw(std::move(b), "Binding", issues);
}

Json Binding::to_json() const {
  return {{"provider", provider},
          {"model_snapshot", model_snapshot},
          {"template_version", template_version},
          {"template_digest", template_digest},
          {"inference_profile_digest", inference_profile_digest}};
}

Usage Usage::from_json(const Json& value) {
  Issues issues;
  Usage u = decode_usage(value, "", issues);
  return or_throw(u, "Usage", issues);
}

Json Usage::to_json() const {
  return {{"input_tokens", input_tokens}, {"output_tokens", output_tokens}, {"credits", credits}};
}

Usage Usage::operator+(const Usage& o) const {
  return {input_tokens + o.input_tokens, output_tokens + o.output_tokens, credits + o.credits};
}

// ---- items ----------------------------------------------------------------------

struct Item::State {
  Value value;
  // Written once in make() and not changed afterwards, so it always belongs to `value`. It is
  // empty when wire_error is set.
  std::string wire;
  std::string wire_error;  // set when the record holds a value without a JSON form
};

// The one way to build an item's state, used by all the public constructors. It checks the record,
// writes the wire text and then freezes both behind a shared pointer to const, so copying an Item
// copies no JSON.
Item Item::make(Value value) {
  Issues issues;
  std::visit(
      [&](const auto& item) {
        using T = std::decay_t<decltype(item)>;
        // Tool results have nothing to check, because their payload may be any JSON value.
        if constexpr (std::is_same_v<T, AssistantTurnItem>)
          check_assistant(item.data, issues);
        else if constexpr (!std::is_same_v<T, ToolResultItem>)
          check_free_form(item.data, issues);
      },
      value);
  std::string_view record = std::visit(
      [](const auto& item) -> std::string_view {
        using T = std::decay_t<decltype(item)>;
        if constexpr (std::is_same_v<T, SourceContextItem>) return "SourceContextItem";
        if constexpr (std::is_same_v<T, SeedUseCasesItem>) return "SeedUseCasesItem";
        if constexpr (std::is_same_v<T, UserMessageItem>) return "UserMessageItem";
        if constexpr (std::is_same_v<T, ImageSourceItem>) return "ImageSourceItem";
        if constexpr (std::is_same_v<T, AssistantTurnItem>) return "AssistantTurnItem";
        return "ToolResultItem";
      },
      value);
  // A broken rule throws here, whereas a value with no JSON form is only remembered below. Such an
  // item can still be built, compared and turned into a tree; it fails when its text is asked for.
  or_throw(0, record, issues);

  auto state = std::make_shared<State>();
  try {
    std::visit(
        [&](const auto& item) {
          using T = std::decay_t<decltype(item)>;
          if constexpr (std::is_same_v<T, AssistantTurnItem>)
            write_assistant(state->wire, item.data);
          else if constexpr (std::is_same_v<T, ToolResultItem>)
            write_tool_result(state->wire, item.data);
          else
            write_free_form(state->wire, T::kind, item.data);
        },
        value);
  } catch (const std::invalid_argument& e) {
    // The writer may have stopped halfway, so the partial text is discarded before the error is
    // stored.
    state->wire.clear();
    state->wire_error = e.what();
  }
  // The value is moved in last, because the writers above still read from it.
  state->value = std::move(value);
  return Item(std::shared_ptr<const State>(std::move(state)));
}

Item::Item(SourceContextItem item) : Item(make(std::move(item))) {}
Item::Item(SeedUseCasesItem item) : Item(make(std::move(item))) {}
Item::Item(UserMessageItem item) : Item(make(std::move(item))) {}
Item::Item(ImageSourceItem item) : Item(make(std::move(item))) {}
Item::Item(AssistantTurnItem item) : Item(make(std::move(item))) {}
Item::Item(ToolResultItem item) : Item(make(std::move(item))) {}

Item Item::from_json(const Json& value) {
  Issues issues;
  auto item = decode_item(value, "", issues);
  if (!item) throw ConversationRecordError("Item", std::move(issues.list));
  return *item;
}

std::string_view Item::kind() const {
  return std::visit([](const auto& item) { return std::decay_t<decltype(item)>::kind; }, state_->value);
}

const Item::Value& Item::value() const { return state_->value; }

const std::string& Item::wire_text() const {
  // Throws again on each call for an item without a wire form. Otherwise the returned reference
  // stays valid as long as some copy of this item exists.
  if (!state_->wire_error.empty()) throw std::invalid_argument(state_->wire_error);
  return state_->wire;
}

Json Item::to_json() const {
  return std::visit(
      [](const auto& item) -> Json {
        using T = std::decay_t<decltype(item)>;
        if constexpr (std::is_same_v<T, AssistantTurnItem>)
          return {{"kind", T::kind}, {"data", assistant_json(item.data)}};
        else if constexpr (std::is_same_v<T, ToolResultItem>)
          return {{"kind", T::kind}, {"data", tool_result_json(item.data)}};
        else
          return {{"kind", T::kind}, {"data", *item.data}};
      },
      state_->value);
}

bool Item::operator==(const Item& other) const {
  // Items that share state are equal at once. Otherwise the records are compared, not the wire
  // texts.
  return state_ == other.state_ || state_->value == other.state_->value;
}

// ---- body and envelope --------------------------------------------------------------

ConversationModel ConversationModel::from_json(const Json& value) {
  Issues issues;
  ConversationModel model;
  if (expect_object(value, "", issues)) {
    const Json* schema = member(value, "schema");
    // "schema" wins when both keys are present. With neither, schema_version keeps its default.
    // Issues are reported under "schema" whichever key was read.
    if (!schema) schema = member(value, "schema_version");
    if (schema) {
      if (auto n = as_integer(*schema))
        model.schema_version = *n;
      else
        issues.add("schema", "input should be an integer");
    }
    model.verb = need_text(value, "verb", "", issues);
    if (const Json* b = member(value, "binding"); b && !b->is_null()) model.binding = decode_binding(*b, "binding", issues);
    // A missing "items" key gives an empty conversation, but one that is present must be an array,
    // so null is refused.
    if (const Json* items = member(value, "items"); items) {
      if (!items->is_array()) {
        issues.add("items", "input should be an array");
      } else {
        model.items.reserve(items->size());
        for (std::size_t i = 0; i < items->size(); ++i)
          if (auto item = decode_item((*items)[i], sub("items", i), issues)) model.items.push_back(std::move(*item));
      }
    }
  }
  or_throw(0, "ConversationModel", issues);
  // Runs after the field issues have been thrown, so a body with both a broken field and a foreign
  // schema reports the field.
  model.check_schema();
  return model;
}

void ConversationModel::check_schema() const {
  if (schema_version != SCHEMA_VERSION)
    throw ConversationRecordError("ConversationModel",
                                  {"unsupported conversation schema " + std::to_string(schema_version)});
}

Json ConversationModel::to_json() const {
  Json out = {{"schema", schema_version}, {"verb", verb}};
  if (binding) out["binding"] = binding->to_json();
  Json list = Json::array();
  for (const auto& item : items) list.push_back(item.to_json());
  out["items"] = std::move(list);
  return out;
}

std::string ConversationModel::dumps() const {
  std::size_t size = 64;
  // Asking for each text here also raises the error of an item without a wire form before any
  // output is built. The sum, with one byte per comma, is only a reservation, so the binding need
  // not be counted.
  for (const auto& item : items) size += item.wire_text().size() + 1;
  std::string out;
  out.reserve(size);
  write_body_head(out, schema_version, verb, binding);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += items[i].wire_text();
  }
  out += "]}";
  return out;
}

Json TurnRequest::to_json() const {
  return {{"turn_id", turn_id}, {"attempt", attempt}, {"session_id", session_id}, {"conversation", conversation.to_json()}};
}

std::string TurnRequest::dumps() const {
  std::string body = conversation.dumps();
  std::string out;
  out.reserve(body.size() + session_id.size() + 64);
  out += R"({"turn_id":)";
  out += std::to_string(turn_id);
  out += R"(,"attempt":)";
  out += std::to_string(attempt);
  out += R"(,"session_id":)";
  write_text(out, session_id);
  out += R"(,"conversation":)";
  // The body is already JSON text and is embedded as it stands; passing it through write_text
  // would turn the object into a quoted string.
  out += body;
  out += '}';
  return out;
}

std::size_t data_bytes(const Json& value) {
  std::string text;
  pytext::dumps_to(text, value, kMeasure);
  // Counts bytes, not characters: non-ASCII text is left unescaped, so "é" with its quotes takes 4
  // bytes in UTF-8.
  return text.size();
}

// ---- the conversation ----------------------------------------------------------------

Conversation::Conversation(std::string verb) : verb_(std::move(verb)) {}

void Conversation::require_open() const {
  // Guards the calls that extend the conversation or ask for a turn. wire(), wire_text() and
  // pending_tool_calls() do without it, so a closed conversation can still be read.
  if (closed_) throw ConversationError("conversation is closed");
}

void Conversation::append(Item item) {
  // An item without a wire form cannot join the text; wire_text() reports it.
  if (!items_.empty()) items_text_ += ',';
  try {
    // Keeps items_text_ equal to the item texts joined by commas, which wire_text() relies on. New
    // items must therefore enter through here and not be pushed to items_ directly.
    items_text_ += item.wire_text();
  } catch (const std::invalid_argument&) {
    // From here on items_text_ lacks an item, so this flag makes wire_text() raise the error
    // instead of returning the text.
    wire_broken_ = true;
  }
  items_.push_back(std::move(item));
}

Conversation Conversation::restore(std::string verb, const Json& items) {
  Json body = Json::object();
  body["verb"] = verb;
  body["items"] = items;
  // Wrapping the items in a body reuses the full decoding, so failures carry paths such as
  // "items.0.kind". The size budgets of the add_* methods are not applied on this route.
  ConversationModel model = ConversationModel::from_json(body);
  Conversation c(std::move(verb));
  for (auto& item : model.items) {
    // Advances the expected id by one per stored turn, so the next turn continues the count. The
    // ids stored in the turns themselves are not compared with it.
    if (item.get_if<AssistantTurnItem>()) ++c.next_turn_id_;
    c.append(std::move(item));
  }
  // Calls left open by the stored record are answered as aborted, so the restored conversation can
  // take a user message or a request at once. The list is a copy made before the loop, so
  // appending to the items does not disturb it.
  for (const auto& call : c.pending_tool_calls())
    c.append(ToolResultItem{{call.id, call.name, ToolResultStatus::aborted,
                             SharedJson(error_payload("paused", "aborted by pause; re-issue if still needed"))}});
  return c;
}

void Conversation::add_source_context(Json data) {
  require_open();
  SharedJson shared(std::move(data));
  // The budget is only measured for objects; anything else goes on to append(), where building the
  // Item refuses it with a ConversationRecordError. A size exactly at the limit is accepted.
  if (shared->is_object() && data_bytes(*shared) > MAX_SOURCE_CONTEXT_BYTES)
    throw ConversationError("source_context exceeds the size budget");
  append(SourceContextItem{std::move(shared)});
}

void Conversation::add_image_source(Json data) {
  require_open();
  SharedJson shared(std::move(data));
  if (shared->is_object() && data_bytes(*shared) > MAX_IMAGE_SOURCE_BYTES)
    throw ConversationError("image_source exceeds the size budget");
  append(ImageSourceItem{std::move(shared)});
}

void Conversation::add_seed_use_cases(Json data) {
  require_open();
  // No budget is measured for this kind; data that is not an object is refused when the Item is
  // built.
  append(SeedUseCasesItem{SharedJson(std::move(data))});
}

void Conversation::add_user_message(std::string message_id, std::string text) {
  require_open();
  if (!pending_tool_calls().empty()) throw ConversationError("user_message may not interleave pending tool results");
  Json data = Json::object();
  data["message_id"] = std::move(message_id);
  data["text"] = std::move(text);
  // The whole record is measured, not just the text: message id "m1" with text "hi" counts as
  // {"message_id": "m1", "text": "hi"}, which is 34 bytes.
  if (data_bytes(data) > MAX_USER_MESSAGE_BYTES) throw ConversationError("user_message exceeds the size budget");
  append(UserMessageItem{SharedJson(std::move(data))});
}

void Conversation::accept_turn(AssistantTurnItem assistant, Binding binding, Usage usage) {
  require_open();
  if (!pending_tool_calls().empty()) throw ConversationError("previous turn still has unanswered tool calls");
  const AssistantTurnData& d = assistant.data;
  if (d.turn_id != next_turn_id_)
    throw ConversationError("turn_id " + std::to_string(d.turn_id) + " != expected " + std::to_string(next_turn_id_));
  // The first accepted turn fixes the binding; later turns must match it in full.
  if (binding_ && !(*binding_ == binding)) throw ConversationError("binding changed mid-conversation");

  // Every record is made before the first change, so a refusal changes nothing.
  std::vector<Item> added;
  // Calls of a turn that did not complete are not to be run, so they are answered here. A
  // truncated turn with calls a and b is stored as the turn, an aborted result for a and one for
  // b, all with the message "truncated", and nothing is left pending.
  if (d.outcome != Outcome::complete) {
    SharedJson payload(error_payload("turn_aborted", to_string(d.outcome)));
    for (const auto& call : d.tool_calls)
      added.emplace_back(ToolResultItem{{call.id, call.name, ToolResultStatus::aborted, payload}});
  }
  // `d` refers into `assistant`, so this move has to come after the last use of `d`. Building the
  // Item can still throw, which is why it also comes before the first append.
  Item turn(std::move(assistant));

  append(std::move(turn));
  binding_ = std::move(binding);
  ++next_turn_id_;
  total_usage_ = total_usage_ + usage;
  // The results must follow their turn, because pending_tool_calls() only counts answers that
  // stand after the last assistant turn.
  for (auto& item : added) append(std::move(item));
}

void Conversation::add_tool_result(std::string tool_call_id, std::string name, ToolResultStatus status,
                                   Json payload) {
  require_open();
  auto pending = pending_tool_calls();
  if (pending.empty()) throw ConversationError("no pending tool call to answer");
  const ToolCall& first = pending.front();
  // Results must arrive in the order of the calls: with a and b pending, an answer for b is
  // refused until a is answered. Both id and name have to match.
  if (first.id != tool_call_id || first.name != name)
    throw ConversationError("out-of-order tool result: expected " + first.name + "(" + first.id + "), got " + name +
                            "(" + tool_call_id + ")");
  // An oversized payload does not fail the call. It is replaced by a short note and the status
  // becomes truncated whatever the caller passed, so the call still counts as answered and the
  // model is told to narrow its query.
  if (data_bytes(payload) > MAX_TOOL_RESULT_BYTES) {
    Json note = Json::object();
    note["truncated"] = true;
    note["note"] = "payload exceeded " + std::to_string(MAX_TOOL_RESULT_BYTES) +
                   " bytes and was dropped; refine the query";
    payload = std::move(note);
    status = ToolResultStatus::truncated;
  }
  append(ToolResultItem{{std::move(tool_call_id), std::move(name), status, SharedJson(std::move(payload))}});
}

std::vector<ToolCall> Conversation::pending_tool_calls() const {
  // Only results after the last assistant turn can answer its calls, so the
  // walk goes backwards from the end and stops there.
  std::unordered_set<std::string_view> answered;
  // The set holds views of ids stored in the items, which is sound because nothing changes items_
  // during the walk. Unanswered calls come back as copies in call order, which add_tool_result
  // relies on. Without an assistant turn the result is empty.
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    if (const auto* turn = it->get_if<AssistantTurnItem>()) {
      std::vector<ToolCall> out;
      for (const auto& call : turn->data.tool_calls)
        if (!answered.count(call.id)) out.push_back(call);
      return out;
    }
    if (const auto* result = it->get_if<ToolResultItem>()) answered.insert(result->data.tool_call_id);
  }
  return {};
}

ConversationModel Conversation::wire() const {
  ConversationModel m;
  m.verb = verb_;
  m.binding = binding_;
  // Copying the list copies handles to shared constant state, so the model is a snapshot that
  // later appends do not affect.
  m.items = items_;
  return m;
}

std::string Conversation::wire_text() const {
  // Item texts are checked again only after a failure was noted. Since items are not removed here,
  // the loop meets the broken one and throws before the incomplete items_text_ is used.
  if (wire_broken_)
    for (const auto& item : items_) (void)item.wire_text();  // raises the first item's error
  std::string out;
  out.reserve(items_text_.size() + verb_.size() + 256);
  write_body_head(out, SCHEMA_VERSION, verb_, binding_);
  out += items_text_;
  out += "]}";
  return out;
}

TurnRequest Conversation::turn_request(std::int64_t attempt, std::string session_id) const {
  require_open();
  if (!pending_tool_calls().empty()) throw ConversationError("cannot call the model with unanswered tool calls");
  // The id is handed out but not advanced; only accept_turn does that. A retry with a higher
  // attempt therefore carries the same turn_id, and the reply must bring that id back to be
  // accepted.
  return TurnRequest{next_turn_id_, attempt, std::move(session_id), wire()};
}

}  // namespace surety_agent
