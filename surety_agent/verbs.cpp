/*
 * Defines the run profiles for extract and design, each in a one-shot and a chat form, and
 * validates the arguments of the extract proposal and of chat turns. _extract_validator decodes
 * string-encoded input, turns away stubs and empty proposals, checks the shape, repairs quote
 * spacing and then runs validate_proposal. _chat_validator goes through the ops of a turn one by
 * one and accepts them only as a whole. Both return either a payload without errors or a null
 * payload with errors, and word those errors as instructions to the model.
 */
#include "surety_agent/verbs.hpp"

#include "base/pytext.hpp"
#include "base/regex.hpp"
#include "base/utf8.hpp"
#include "surety_agent/design_validate.hpp"
#include "surety_agent/graph_client.hpp"
#include "surety_agent/validate.hpp"
#include "surety_agent/validation/values.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>

namespace surety_agent {

namespace {

namespace pt = base::pytext;
using validation::blank;
using validation::text_of;
using validation::truthy;

std::vector<std::string> with_graph_tools(std::vector<std::string> names) {
  for (auto m : CATALOG) names.push_back("graph_" + std::string(m));
  return names;
}

std::vector<std::string> design_allowlist(std::vector<std::string> lead) {
  lead.insert(lead.end(), DESIGN_TOOLS.begin(), DESIGN_TOOLS.end());
  return with_graph_tools(std::move(lead));
}

const std::vector<std::string> kExtractInputs = {"source_context", "image_source", "seed_use_cases", "user_message"};
const std::vector<std::string> kDesignInputs = {"design_context", "user_message"};

}  // namespace

// Must stay above the design profiles: design_allowlist reads it while they are being initialized,
// and objects at namespace scope in one file are initialized from top to bottom.
const std::vector<std::string> DESIGN_TOOLS = {"expand_bva",  "covering_array", "dedupe_candidates",
                                               "budget_cut",  "source_read",    "source_grep"};

const VerbProfile EXTRACT_PROFILE{
    .verb = "extract",
    .allowed_input_item_kinds = kExtractInputs,
    .tool_allowlist = with_graph_tools({"ask_user", "finalize_proposal"}),
    .terminal_tool = "finalize_proposal",
    .validator_hook = _extract_validator,
    .side_effecting_tools = {},
    .caps = {16, 16, 3, 1},
    .output_type = "proposal",
    .chat_tool = std::nullopt,
    .chat_validator = nullptr,
    .continuous = false,
    .local_tools = {},
};

// Shares the verb, inputs, terminal tool, validator and output type with EXTRACT_PROFILE, so a
// proposal finished in a chat is judged by the same rules. What differs is the chat_turn tool with
// its validator, the first two caps and the continuous flag.
const VerbProfile CHAT_PROFILE{
    .verb = "extract",
    .allowed_input_item_kinds = kExtractInputs,
    .tool_allowlist = with_graph_tools({"ask_user", "finalize_proposal", "chat_turn"}),
    .terminal_tool = "finalize_proposal",
    .validator_hook = _extract_validator,
    .side_effecting_tools = {},
    .caps = {200, 64, 3, 1},
    .output_type = "proposal",
    .chat_tool = "chat_turn",
    .chat_validator = _chat_validator,
    .continuous = true,
    .local_tools = {},
};

const VerbProfile DESIGN_PROFILE{
    .verb = "design",
    .allowed_input_item_kinds = kDesignInputs,
    .tool_allowlist = design_allowlist({"ask_user", "finalize_design"}),
    .terminal_tool = "finalize_design",
    .validator_hook = validate_design,
    .side_effecting_tools = {},
    .caps = {32, 32, 3, 1},
    .output_type = "design",
    .chat_tool = std::nullopt,
    .chat_validator = nullptr,
    .continuous = false,
    .local_tools = design_local_tools(),
};

// Stands to DESIGN_PROFILE as CHAT_PROFILE does to EXTRACT_PROFILE; a change to what the pair has
// in common has to be made in both.
const VerbProfile DESIGN_CHAT_PROFILE{
    .verb = "design",
    .allowed_input_item_kinds = kDesignInputs,
    .tool_allowlist = design_allowlist({"ask_user", "finalize_design", "chat_turn"}),
    .terminal_tool = "finalize_design",
    .validator_hook = validate_design,
    .side_effecting_tools = {},
    .caps = {200, 64, 3, 1},
    .output_type = "design",
    .chat_tool = "chat_turn",
    .chat_validator = _chat_validator,
    .continuous = true,
    .local_tools = design_local_tools(),
};

// The maps hold addresses of the constants above, which last for the whole program, so a caller of
// select_profile does not own what it gets.
const std::map<std::string, const VerbProfile*> PROFILES = {{"extract", &EXTRACT_PROFILE},
                                                            {"design", &DESIGN_PROFILE}};
const std::map<std::string, const VerbProfile*> CHAT_PROFILES = {{"extract", &CHAT_PROFILE},
                                                                 {"design", &DESIGN_CHAT_PROFILE}};

// An unknown verb gives nullptr, which the caller has to handle. If a verb had no entry in
// CHAT_PROFILES, a chat request would fall back to its one-shot profile.
const VerbProfile* select_profile(std::string_view verb, bool chat) {
  auto it = PROFILES.find(std::string(verb));
  if (it == PROFILES.end()) return nullptr;
  if (chat) {
    auto c = CHAT_PROFILES.find(std::string(verb));
    if (c != CHAT_PROFILES.end()) return c->second;
  }
  return it->second;
}

const VerbProfile* select_profile(const RunConfig& config) { return select_profile(config.verb, config.chat); }

// ---------------------------------------------------------------------------
// Extract validator

namespace {

// Not tied to the start and end of the text, unlike the pattern of the cite check, so that a range
// can also be found inside a message such as "n1: quote is not verbatim within L3-L4".
const base::Regex& anchor_in_error() {
  static const base::Regex re(R"(L(\d+)-L(\d+))");
  return re;
}

// A line number of any size; one past 64 bits reads as the largest.
long long line_number(std::string_view digits) {
  if (auto n = pt::parse_int(digits)) return *n;
  return LLONG_MAX;
}

// The contents of lines a..b of the numbered text; lines past the end are
// simply not there. The content is what follows the first "| ".
std::vector<std::string_view> anchored_window(std::string_view numbered_text, long long a, long long b) {
  // The views point into numbered_text, which must outlive the result.
  std::vector<std::string_view> out;
  if (a < 1 || a > b) return out;
  long long line = 1;
  std::size_t start = 0;
  while (line <= b) {
    const std::size_t nl = numbered_text.find('\n', start);
    const std::string_view text =
        numbered_text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line >= a) {
      const std::size_t bar = text.find("| ");
      out.push_back(bar == std::string_view::npos ? text : text.substr(bar + 2));
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
    ++line;
  }
  return out;
}

std::optional<std::pair<long long, long long>> find_range(std::string_view text) {
  auto m = anchor_in_error().search(text);
  if (!m) return std::nullopt;
  return std::make_pair(line_number(m->group(1)), line_number(m->group(2)));
}

std::string joined(const std::vector<std::string_view>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

HookResult reject(std::string error) { return {Json(), {std::move(error)}}; }

}  // namespace

// Any one sign marks a stub: no usable cite, a title that is empty or "unused", or a temp_ref that
// is empty or "n0". A missing title or temp_ref is not a sign. An element that is not an object
// gives false, so a list holding one is left to ProposalSet::validate instead of being called a
// draft.
bool _placeholderish(const Json& u) {
  if (!u.is_object()) return false;
  auto cite = u.find("cite");
  if (cite == u.end() || !truthy(*cite)) return true;
  auto title = u.find("title");
  if (title != u.end() && title->is_string() && (*title == "" || *title == "unused")) return true;
  auto ref = u.find("temp_ref");
  if (ref != u.end() && ref->is_string() && (*ref == "" || *ref == "n0")) return true;
  return false;
}

// Replaces a quote that differs from the source only in white space by the source's own
// characters. In all other cases the quote stays as it was and is left for verify_cite to judge,
// so this has to run before validate_proposal.
void _canonicalize_quote(Cite& ev, std::string_view numbered_text) {
  const auto range = find_range(ev.anchor);
  if (!range) return;
  const std::string raw = joined(anchored_window(numbered_text, range->first, range->second));
  if (raw.find(ev.quote) != std::string::npos) return;

  // Collapse every run of white space to one blank, remembering where each
  // collapsed character came from in the raw text (in code points).
  const std::u32string raw32 = base::utf8::decode(raw);
  std::u32string collapsed;
  // Grows in step with collapsed, one entry per character, so that a position found in collapsed
  // can be turned back into one in raw32. A run of white space is recorded at its first character.
  std::vector<std::size_t> origin;
  for (std::size_t i = 0; i < raw32.size();) {
    if (pt::is_space(raw32[i])) {
      collapsed += U' ';
      origin.push_back(i);
      while (i < raw32.size() && pt::is_space(raw32[i])) ++i;
    } else {
      collapsed += raw32[i];
      origin.push_back(i++);
    }
  }
  // The quote is collapsed in the same way, except that white space at its ends is dropped: "
  // late   fee " becomes "late fee".
  std::u32string needle;
  const std::u32string quote32 = base::utf8::decode(ev.quote);
  for (std::size_t i = 0; i < quote32.size();) {
    if (pt::is_space(quote32[i])) {
      ++i;
      continue;
    }
    if (!needle.empty()) needle += U' ';
    while (i < quote32.size() && !pt::is_space(quote32[i])) needle += quote32[i++];
  }
  // A quote of nothing but white space ends here. An empty needle would be found at 0, and
  // needle.size() - 1 below would wrap around.
  if (needle.empty()) return;
  const std::size_t at = collapsed.find(needle);
  if (at == std::u32string::npos) return;
  // For raw "the  late\nfee" and the quote "late fee", collapsed is "the late fee" and at is 4.
  // origin[4] is 5 because of the second blank, and origin[11] + 1 is 13, so the new quote is the
  // 8 characters "late\nfee". The needle never ends in a blank, so one past the origin of its last
  // character is the true end.
  const std::size_t start = origin[at];
  const std::size_t end = origin[at + needle.size() - 1] + 1;
  ev.quote = base::utf8::encode(std::u32string_view(raw32).substr(start, end - start));
}

// Knows a quote error by the words "not verbatim" that verify_cite writes, and takes the line
// range from the message itself, since the cite is not at hand. Rewording that message would turn
// this help off; other errors pass through unchanged.
std::string _enrich_quote_error(std::string_view error, std::string_view numbered_text) {
  std::string out(error);
  if (error.find("not verbatim") == std::string_view::npos) return out;
  const auto range = find_range(error);
  if (!range) return out;
  const auto lines = anchored_window(numbered_text, range->first, range->second);
  if (lines.empty()) return out;
  out += " \u2014 the anchored line(s) read EXACTLY: ";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += " / ";
    pt::repr_str_to(out, lines[i]);
  }
  out += " \u2014 copy the quote character-for-character from this text (watch em-dashes, curly quotes, '&').";
  return out;
}

HookResult _extract_validator(const Json& arguments, const RunConfig& config) {
  // Arguments that are not an object count as empty, and a missing use_cases as an empty list, so
  // both end in the empty-proposal text below instead of an exception.
  const Json args = arguments.is_object() ? arguments : Json::object();
  Json u = args.contains("use_cases") ? args["use_cases"] : Json::array();
  // A list that was sent encoded as a JSON string is decoded and then treated as if it had come
  // plainly; only text that does not parse is turned away here.
  if (u.is_string()) {
    try {
      u = pt::loads(u.get_ref<const std::string&>());
    } catch (const std::invalid_argument&) {
      return reject(
          "proposal shape invalid: use_cases arrived as a non-JSON string \u2014 emit use_cases as a JSON ARRAY of "
          "use-case objects, never a string");
    }
  }
  // all_of is true for an empty list, so the test for emptiness leaves [] to the next check. One
  // element that is not a stub is enough to let the whole list go on.
  if (u.is_array() && !u.empty() && std::all_of(u.begin(), u.end(), _placeholderish))
    return reject(
        "that call was a PLACEHOLDER/draft (empty cite or stub fields). Do NOT redraft \u2014 emit the COMPLETE "
        "finalize_proposal call NOW with every use-case you identified in your reasoning, each with real "
        "title/summary/risk and exactly one cite entry {source_id, anchor, quote} quoted verbatim from the numbered "
        "source text");
  // Catches null, zero and an empty map as well as an empty list. A non-empty value of the wrong
  // type goes on and meets the shape check.
  if (!truthy(u))
    return reject(
        "empty proposal: finalize_proposal with zero use_cases is never valid \u2014 propose the use-cases the source "
        "evidences (with matches_existing for known ones), or use ask_user if you believe this source evidences "
        "nothing");

  // Only use_cases comes from the model. The version and the source identity are filled in here,
  // so other values for them in the arguments have no effect.
  Json raw = Json::object();
  raw["version"] = 2;
  raw["read_basis"] = Json::array({Json{{"source_id", config.source.source_id},
                                        {"source_cid", config.source.source_cid}}});
  raw["use_cases"] = std::move(u);
  ProposalSet proposal;
  try {
    proposal = ProposalSet::validate(raw);
  } catch (const ValidationError& e) {
    return reject(std::string("proposal shape invalid: ") + e.what() +
                  " \u2014 emit use_cases as a JSON ARRAY of objects matching the finalize_proposal schema exactly "
                  "(never string-encode nested values)");
  }

  const std::string& numbered = config.source.numbered_text;
  // Done before the check, which compares bytes, so that a mere difference in spacing does not
  // cost the model another round.
  for (auto& uc : proposal.use_cases)
    if (!uc.cite.empty()) _canonicalize_quote(uc.cite.front(), numbered);

  std::set<std::string> images;
  for (const auto& img : config.image_sources) images.insert(img.source_id);
  std::vector<std::string> errors = validate_proposal(proposal, numbered, images);
  // Summaries are checked here, not in validate_proposal, so their errors follow all of that
  // function's findings.
  for (const auto& uc : proposal.use_cases)
    if (!uc.summary || blank(*uc.summary))
      errors.push_back("use_case " + uc.temp_ref +
                       " needs a summary \u2014 one user-facing sentence on why this use-case matters (it renders "
                       "next to the title)");
  if (!errors.empty()) {
    for (auto& e : errors) e = _enrich_quote_error(e, numbered);
    return {Json(), std::move(errors)};
  }

  JsonForm form;
  form.exclude_none = true;
  Json payload = proposal.to_json(form);
  // The narrative is optional: a false or blank value leaves the key out of the payload without an
  // error, and a value that is not text is stored in its written form.
  auto narrative = args.find("narrative");
  if (narrative != args.end() && truthy(*narrative)) {
    const std::string text = text_of(*narrative);
    if (!blank(text)) payload["narrative"] = text;
  }
  return {std::move(payload), {}};
}

// ---------------------------------------------------------------------------
// Chat validator

namespace {

const char* const kCiteShape =
    "cite = {turn: <the turn number where the user asked for this>, quote: '<their words, verbatim>'}";

// Integers as the checks read them: booleans pass too.
bool integer_like(const Json& v) { return v.is_number_integer() || v.is_boolean(); }

// The float test has to come before is_number, which is true for floats too; what is left after it
// is an integer.
const char* kind_word(const Json& v) {
  if (v.is_string()) return "str";
  if (v.is_array()) return "list";
  if (v.is_boolean()) return "bool";
  if (v.is_number_float()) return "float";
  if (v.is_number()) return "int";
  if (v.is_object()) return "dict";
  return "NoneType";
}

// Returns a reference to the stored value, or to one shared null when obj is not an object or
// lacks the key, so lookups can be chained without tests in between. The reference is good only as
// long as obj lives.
const Json& member(const Json& obj, const char* key) {
  static const Json null_value;
  if (!obj.is_object()) return null_value;
  auto it = obj.find(key);
  return it == obj.end() ? null_value : *it;
}

bool blank_value(const Json& v) { return blank(text_of(v)); }

}  // namespace

HookResult _chat_validator(const Json& arguments, const RunConfig& config) {
  const Json args = arguments.is_object() ? arguments : Json::object();
  Json ops = args.contains("ops") ? args["ops"] : Json::array();
  if (ops.is_string()) {
    try {
      ops = pt::loads(ops.get_ref<const std::string&>());
    } catch (const std::invalid_argument&) {
      return reject("chat_turn ops arrived as a non-JSON string \u2014 emit ops as a JSON ARRAY of op objects");
    }
  }
  // Comes after the decoding, so a string that holds an object instead of a list is refused here
  // too.
  if (!ops.is_array()) return reject("chat_turn ops must be a JSON array (possibly empty for a pure conversational reply)");
  const Json text = args.contains("text") ? args["text"] : Json("");
  // Passes on ops in decoded form, so whoever takes the payload gets a list even when the model
  // sent a string.
  auto accept = [&] {
    Json payload = Json::object();
    payload["ops"] = ops;
    payload["text"] = text;
    return HookResult{std::move(payload), {}};
  };
  // A pure reply needs only text and returns before the gate is computed.
  if (ops.empty()) {
    if (blank_value(text)) return reject("chat_turn with empty ops requires non-empty text (your conversational reply)");
    return accept();
  }

  // Computed once per turn and used for each add: its label must equal one of these entries.
  const Json gate = mint_gate(config);
  static const std::vector<std::string> kinds = {"add", "approve", "edit", "enhance", "reject"};
  static const std::string kinds_listed = pt::repr(Json(kinds));
  std::vector<std::string> errors;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const Json& op = ops[i];
    const std::string at = "op[" + std::to_string(i) + "]";
    if (!op.is_object()) {
      errors.push_back(at + " must be an object");
      continue;
    }
    const Json& k = member(op, "op");
    // A missing op is written as None in the message. An unknown kind does not end the checks of
    // this op, but those that depend on the kind are skipped, since they all ask for known.
    const std::string kind = text_of(k);
    const bool known = k.is_string() && std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
    if (!known) errors.push_back(at + ".op '" + kind + "' is invalid \u2014 one of " + kinds_listed);
    if (!integer_like(member(op, "seq"))) errors.push_back(at + ".seq must be an integer (utterance order)");
    // An add brings its item in the payload and so needs no target; the other four kinds do.
    if (known && kind != "add" && !truthy(member(op, "target")))
      errors.push_back(at + " (" + kind + ") requires a `target` node ref");
    const Json& payload_value = member(op, "payload");
    // Absent or empty payloads become an empty object. A non-empty one of another type is kept,
    // and member then answers null for each key, so it ends in the ordinary errors for missing
    // parts.
    const Json payload = truthy(payload_value) ? payload_value : Json::object();
    if (known && kind == "enhance") {
      const Json& edges = member(payload, "edges");
      // Edges that are not a list count as one malformed edge.
      const Json list = edges.is_array() ? edges : truthy(edges) ? Json::array({edges}) : Json::array();
      // Each edge is reported under its own index, and an enhance without edges yields no error
      // here.
      for (std::size_t j = 0; j < list.size(); ++j) {
        const Json& e = list[j];
        if (!e.is_object() || !truthy(member(e, "src")) || !truthy(member(e, "dst")))
          errors.push_back(at + ".edges[" + std::to_string(j) + "] requires explicit src AND dst");
      }
    }
    // The checks of an add build on one another: label and cite must be there before the gate is
    // asked, and the cite must be an object before its fields are read. Each continue therefore
    // ends the checks of this op only; later ops are still examined.
    if (known && kind == "add") {
      const Json& item = member(payload, "proposal_item");
      if (!item.is_object() || !truthy(member(item, "label")) || !truthy(member(item, "cite"))) {
        errors.push_back(at + " (add) requires payload.proposal_item with a label and a cite");
        continue;
      }
      const Json& label = member(item, "label");
      const bool mintable = std::any_of(gate.begin(), gate.end(),
                                        [&](const Json& g) { return validation::json_equal(g, label); });
      if (!mintable) {
        errors.push_back(at + " (add) label '" + text_of(label) + "' is GATED \u2014 mintable labels: " + pt::repr(gate) +
                         "; propose it as a note to the owner instead");
        continue;
      }
      const Json& cite = member(item, "cite");
      if (!cite.is_object()) {
        errors.push_back(at + " (add) cite must be an OBJECT, not " + kind_word(cite) + ": " + kCiteShape);
        continue;
      }
      const Json& quote = member(cite, "quote");
      // The separate contains test is needed because member gives null for an absent quote, and
      // null is written as None, which is not blank.
      if (!integer_like(member(cite, "turn")) || !cite.contains("quote") || blank_value(quote))
        errors.push_back(at + " (add) must cite the CONVERSATION turn, not the source: " + kCiteShape);
    }
  }
  // A missing text was set to "" above, so it is reported here together with the errors of the
  // ops, not in a round of its own.
  if (blank_value(text))
    errors.push_back(
        "chat_turn with ops needs text \u2014 one short passage telling the user what you changed and why (and, if "
        "their message asked a question, answering it)");
  // One faulty op holds back the whole turn, including the ops that passed.
  if (!errors.empty()) return {Json(), std::move(errors)};
  return accept();
}

}  // namespace surety_agent
