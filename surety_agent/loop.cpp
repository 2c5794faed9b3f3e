/*
 * Runs one conversation between the model and its tools, from the first context item to the final
 * event and exit code. run_conversation seeds or restores the conversation and then drives a state
 * graph: boundary, call_turn, outcome_gate, tools, and back to boundary. Each node reads the loop
 * state and returns just the fields it changes, while the conversation, emitter and dispatcher are
 * shared by reference. A Router handles the tool calls of one turn in order and collects counters,
 * errors and an accepted payload. Cancellation, pause, error and completion travel as state fields
 * that the edges test to end the graph.
 */
#include "surety_agent/loop.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/pytext.hpp"
#include "base/utf8.hpp"
#include "surety_agent/conversation.hpp"
#include "surety_agent/graph_client.hpp"
#include "surety_agent/logging_setup.hpp"
#include "surety_agent/stdio.hpp"
#include "surety_agent/tool_hints.hpp"
#include "surety_agent/turn_client.hpp"
#include "surety_agent/validation/arguments.hpp"
#include "surety_agent/verbs.hpp"

namespace surety_agent {

// 14 ASCII characters and one zero byte.
const std::string_view BLOB_DOMAIN("surety-blob-v1\0", 15);

namespace {

// ---- texts the model reads; the dashes are em dashes

const char* const kTruncatedRepair =
    "Your previous turn was truncated before it completed; its tool calls were aborted. Continue from where you "
    "stopped and re-issue any tool calls you still need.";
// Used for the outcomes that are neither complete, truncated, refused nor filtered.
const char* const kMalformedRepair =
    "Your previous turn contained a malformed tool call, which was aborted. Re-issue it with arguments that match "
    "the tool schema exactly.";
// Used when a turn completed properly but called no tool, so the router would have had nothing to
// do.
const char* const kNoToolsRepair =
    "Your previous turn ended without any tool call \xe2\x80\x94 nothing was recorded. Every turn must end in a tool "
    "call: use chat_turn for conversation and answers, ask_user for questions, or your finalize tool when the work "
    "is ready. IMPORTANT: chat_turn `text` is shown to the OWNER \xe2\x80\x94 reply to THEIR last message; never "
    "mention this correction, tool calls, or these instructions.";
// Sent by finalize as a validation error to continuous verbs other than "design", which has its
// own wording below.
const char* const kNarrativeNudgeExtract =
    "add a top-level `narrative` to your finalize call \xe2\x80\x94 1-3 sentences written TO THE USER: what you "
    "found and why it matters (name items by their titles, never refs like n1), ENDING with the ask \xe2\x80\x94 "
    "what the user should do next";
const char* const kNarrativeNudgeDesign =
    "add a top-level `narrative` to finalize_design \xe2\x80\x94 1-3 sentences written TO THE USER: what you did and "
    "why (name items by their titles, never refs like a1/s1), then name the next phase and END with a question "
    "\xe2\x80\x94 you are genuinely stopped waiting for the user between phases. Your FIRST narrative announces your "
    "phase plan in plain words; your final one states completion.";
// Unlike the nudges above, this text is sent again for each silent proposal until _finalize_speaks
// is satisfied or the repair budget runs out.
const char* const kSpeakingCorrection =
    "speak a narrative with your proposal \xe2\x80\x94 one short passage (your message text OR the finalize "
    "narrative/summary field): what you found, why it matters, what you left out or remain unsure about";
// One of these with words in it is enough for an item to count as explained in _finalize_speaks.
const char* const kItemRationaleFields[] = {"summary", "intent", "rationale", "text"};
const char* const kEmDashSep = " \xe2\x80\x94 ";

using Clock = std::chrono::steady_clock;

// A missing key, a null member and a parent that is not an object all read as null, so lookups can
// be nested without tests between them. The result may refer into obj, which must outlive it.
const Json& member(const Json& obj, const char* key) {
  static const Json null_value;
  if (!obj.is_object()) return null_value;
  auto it = obj.find(key);
  return it == obj.end() ? null_value : *it;
}

// Unset are null, false, 0, 0.0, "", [] and {}. The narrative fields are chosen by this test, so
// an empty "narrative" falls back to "summary".
bool is_set(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_unsigned()) return v.get<unsigned long long>() != 0;
  if (v.is_number_integer()) return v.get<long long>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0.0;
  // The JSON library counts a string as one value, never as empty: ask its text.
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

// A text of blanks alone has no words. A set value that is not a text, such as a non-empty list,
// is accepted as it is.
bool has_words(const Json& v) {
  if (!is_set(v)) return false;
  if (v.is_string()) return !base::pytext::isspace(v.get_ref<const std::string&>());
  return true;
}

bool text_has_words(const std::optional<std::string>& s) {
  return s && !s->empty() && !base::pytext::isspace(*s);
}

// The narrative of a result event: the turn's prose when it has words, else
// the payload's "narrative" when set, else its "summary"; nullopt when none.
std::optional<Json> result_narrative(const std::optional<std::string>& summary_text, const Json& payload) {
  // Prose the model spoke in its turn outranks the payload's own fields; it is used even when the
  // payload is not an object.
  if (text_has_words(summary_text)) return Json(*summary_text);
  if (!payload.is_object()) return std::nullopt;
  const Json& narrative = member(payload, "narrative");
  const Json& chosen = is_set(narrative) ? narrative : member(payload, "summary");
  if (!is_set(chosen)) return std::nullopt;
  return chosen;
}

// The payload stands under a key equal to the event type: "chat_ops" gives {"chat_ops": payload}
// plus "narrative" when one was found.
void emit_result(BoundedEmitter& emitter, const std::string& type, const Json& payload,
                 const std::optional<std::string>& summary_text) {
  Json fields = Json::object();
  fields[type] = payload;
  if (auto n = result_narrative(summary_text, payload)) fields["narrative"] = *n;
  emitter.emit(type, fields);
}

std::optional<std::string> summary_of(const std::shared_ptr<const AcceptedTurn>& turn) {
  if (!turn) return std::nullopt;
  return turn->assistant_item.data.summary_text;
}

// The high four bits come first: byte 0xAF gives digits 10 and 15, "af".
std::string to_hex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// Base64 needs 4 characters for every started group of 3 bytes: 5 bytes give 4 * ((5 + 2) / 3) =
// 8. The zero byte that EVP_EncodeBlock adds at the end lands on the string's own terminator.
std::string base64(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// The topology as the model reads it: keys sorted at every level, one blank
// of indent per level, non-ASCII escaped.
std::string topology_text(const Json& topology) {
  base::pytext::DumpOptions o;
  o.indent = 1;
  o.sort_keys = true;
  return base::pytext::dumps(topology, o);
}

// A missing version reads as "1". A version that is present but null is written in its JSON form
// instead, which is why the key itself is looked up; a text is used without quotes.
std::string schema_text(const Json& topology) {
  const Json& v = member(topology, "schema_version");
  if (v.is_null() && !(topology.is_object() && topology.contains("schema_version"))) return "1";
  if (v.is_string()) return v.get<std::string>();
  return base::pytext::dumps(v);
}

bool allows(const VerbProfile& profile, std::string_view kind) {
  return std::find(profile.allowed_input_item_kinds.begin(), profile.allowed_input_item_kinds.end(), kind) !=
         profile.allowed_input_item_kinds.end();
}

Json source_map(const std::string& id, const std::string& cid, const std::string& kind, const std::string& text) {
  return Json{{"source_id", id}, {"source_cid", cid}, {"doc_kind", kind}, {"numbered_text", text}};
}

// Reads a whole file; the system's error text when it cannot be opened or read.
std::optional<std::string> read_file(const std::string& path, std::string& out) {
  // O_CLOEXEC keeps the descriptor from leaking into a program started while the file is open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string(std::strerror(errno));
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The error text is taken before close, which may overwrite errno.
      std::string err = std::strerror(errno);
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    // Bytes are appended, so the caller passes an empty string. After a failed read it may hold
    // the part read so far and must not be used.
    out.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::nullopt;
}

// Fails the run before the first turn: the message of the error event.
struct SeedFailure {
  std::string message;
};

// The profile's allowed item kinds decide what goes in, and the items are added in a fixed order:
// source, style digest, topology, images, use cases. A failed image stops the run before a model
// turn has been made.
void seed(Conversation& convo, const RunConfig& config, const VerbProfile& profile, GraphClient& graph) {
  const bool source_kind = allows(profile, "source_context");
  const bool design_kind = allows(profile, "design_context");
  const auto& s = config.source;
  if (source_kind) convo.add_source_context(source_map(s.source_id, s.source_cid, s.kind, s.numbered_text));
  if (design_kind) convo.add_source_context(source_map(s.source_id, s.source_cid, s.kind, s.numbered_text));
  // The style digest goes to profiles that take "source_context" alone, whereas the topology below
  // goes to both context kinds.
  if (config.style_note_digest && !config.style_note_digest->empty() && source_kind) {
    convo.add_source_context(
        source_map("style-note-digest", "digest:style-note", "style_note_digest", *config.style_note_digest));
  }
  if (config.topology && (source_kind || design_kind)) {
    const Json& topo = config.topology->get();
    // The content id is built from the version: a topology without "schema_version" is cited as
    // "schema:1".
    convo.add_source_context(source_map("topology-descriptor", "schema:" + schema_text(topo), "topology_descriptor",
                                        topology_text(topo)));
  }
  if (allows(profile, "image_source")) {
    for (const auto& img : config.image_sources) {
      std::string bytes;
      if (auto err = read_file(img.blob_ref.path, bytes)) {
        throw SeedFailure{"SOURCE_DRIFT: cannot read image blob " + img.blob_ref.path + ": " + *err};
      }
      std::string fp = blob_fingerprint(bytes);
      // The configuration cites the image by fingerprint. Bytes that changed on disk since then
      // would no longer be what the citation names, so a mismatch ends the run.
      if (fp != img.blob_ref.cid) {
        throw SeedFailure{"SOURCE_DRIFT: image " + img.source_id + " bytes fingerprint " + fp + " != cited " +
                          img.blob_ref.cid};
      }
      try {
        convo.add_image_source(Json{{"source_id", img.source_id},
                                    {"source_cid", img.source_cid},
                                    {"media_type", img.media_type},
                                    {"data_base64", base64(bytes)}});
      } catch (const ConversationError& e) {
        // A refusal by the conversation becomes a SeedFailure, so run_conversation reports it with
        // the image's id like the other image failures.
        throw SeedFailure{"image " + img.source_id + " rejected: " + e.what()};
      }
    }
  }
  if (allows(profile, "seed_use_cases")) {
    Json list = Json::array();
    for (const auto& uc : graph.existing_use_cases()) list.push_back(uc.to_json());
    // The item is added even when the list is empty, so the model is told that there are no use
    // cases yet.
    convo.add_seed_use_cases(Json{{"use_cases", std::move(list)}});
  }
}

// ---- the router's reporters

struct Router {
  // Borrowed, so the arguments must outlive the router, which serves the calls of a single turn.
  const RouteArgs& a;
  // The counters in here cover this turn alone. Budget checks add them to the totals of earlier
  // turns carried in a.
  RouteOutcome out;
  Logger& log = get_logger();

  Json ids() const {
    return Json{{"session_id", a.config.session_id}, {"turn_id", a.turn_id}, {"attempt", a.attempt}};
  }

  // The event leaves "target" out when there is none, while the log line writes it as null.
  void decision(const std::string& action, const std::string& reason, const std::optional<std::string>& target = {}) {
    Json fields{{"action", action}, {"reason_code", reason}};
    if (target) fields["target"] = *target;
    a.emitter.emit_turn_event("decision_activity", a.turn_id, a.attempt, fields);
    Json l = ids();
    l["action"] = action;
    l["reason_code"] = reason;
    l["target"] = target ? Json(*target) : Json();
    log.info("tool_decision", l);
  }

  // Extras are assigned after the fixed fields, so an extra with the same key replaces one of
  // them.
  void result_log(const ToolCall& tc, const std::string& status, const Json& extra) {
    Json l = ids();
    l["tool"] = tc.name;
    l["tool_call_id"] = tc.id;
    l["status"] = status;
    for (auto it = extra.begin(); it != extra.end(); ++it) l[it.key()] = it.value();
    log.info("tool_result", l);
  }

  // The extras go to the log line and not to the event; the event carries the status and a
  // non-empty detail.
  void tool_done(const ToolCall& tc, const std::string& status, const std::optional<std::string>& detail,
                 const Json& extra = Json::object()) {
    Json fields{{"tool_call_id", tc.id}, {"name", tc.name}, {"status", status}};
    if (detail && !detail->empty()) fields["detail"] = *detail;
    a.emitter.emit_turn_event("tool_activity", a.turn_id, a.attempt, fields);
    result_log(tc, status, extra);
  }

  // This records the error for the model alone. The callers follow it with tool_done, which makes
  // the event and the log line.
  void fail(const ToolCall& tc, const std::string& code, const std::string& message) {
    a.convo.add_tool_result(tc.id, tc.name, ToolResultStatus::error,
                            Json{{"error_code", code}, {"message", message}});
  }

  bool allowed(const std::string& name) const {
    const auto& list = a.profile.tool_allowlist;
    return std::find(list.begin(), list.end(), name) != list.end();
  }

  // Returns false when routing ends.
  bool route(const ToolCall& tc) {
    // Tested before each call, so a cancellation during one tool stops those behind it. They are
    // left without a result, as the run ends.
    if (a.dispatcher.cancelled.is_set()) {
      out.cancelled = true;
      return false;
    }
    // Arguments that are not an object are treated as {}, so the code below can look up members
    // and iterate without further type tests.
    const Json args = tc.arguments->is_object() ? tc.arguments.get() : Json::object();
    {
      Json l = ids();
      l["tool"] = tc.name;
      l["tool_call_id"] = tc.id;
      l["tool_args"] = _cap_args(args);
      log.info("tool_route", l);
    }
    const std::string& name = tc.name;
    // Once a terminal payload is accepted, the remaining calls of the turn are answered as aborted
    // and not executed. They still get a result, and a later call cannot replace the accepted
    // payload.
    if (out.finished) {
      a.convo.add_tool_result(tc.id, name, ToolResultStatus::aborted,
                              Json{{"error_code", "run_complete"}, {"message", "terminal tool already accepted"}});
      result_log(tc, "aborted", Json::object());
      return true;
    }
    // The allowlist stands before the dispatch, so it covers the terminal, chat and question tools
    // too.
    if (!allowed(name)) {
      fail(tc, "tool_not_allowed", "tool " + name + " is not allowed for verb " + a.profile.verb);
      tool_done(tc, "error", std::nullopt);
      return true;
    }
    if (name == a.profile.terminal_tool) return finalize(tc, args, false);
    if (a.profile.chat_tool && name == *a.profile.chat_tool) return finalize(tc, args, true);
    if (name == "ask_user") return ask(tc, args);
    // Local tools are looked up before the graph names, so a local tool that carries a graph name
    // takes precedence.
    if (auto it = a.profile.local_tools.find(name); it != a.profile.local_tools.end()) {
      return local(tc, args, it->second);
    }
    bool readback = std::find(READBACK.begin(), READBACK.end(), name) != READBACK.end();
    // A name with the graph prefix passes even if its method is unknown; graph_read then answers
    // with the list of methods that exist.
    if (name.rfind(GRAPH_TOOL_PREFIX, 0) != 0 && !readback) {
      fail(tc, "tool_unroutable", "no handler for tool " + name);
      tool_done(tc, "error", std::nullopt);
      return true;
    }
    return graph_read(tc, args);
  }

  // The verdict is built in stages: the validator first, then the narrative nudge, then the
  // speaking check, each later stage running while there are no errors. Errors either cost one
  // repair and go back to the model, or end the run when the budget is spent. Chat calls skip the
  // two narrative stages.
  bool finalize(const ToolCall& tc, const Json& args, bool chat) {
    const std::string& name = tc.name;
    decision("finalize", "terminal_call", name);
    HookResult verdict;
    if (!chat) {
      verdict = a.profile.validator_hook(args, a.config);
    } else if (a.profile.chat_validator) {
      verdict = a.profile.chat_validator(args, a.config);
    } else {
      // A chat tool without a validator is refused, so an unchecked payload cannot be accepted.
      verdict = HookResult(Json(), {"no chat validator"});
    }
    auto& [payload, errors] = verdict;
    // Looks for prose or a top-level narrative or summary; explanations inside the items do not
    // count here. The remembered flag limits it to proposals that have not been nudged in an
    // earlier turn.
    if (!chat && errors.empty() && a.profile.continuous && !a.narrative_nudged) {
      bool voice = text_has_words(a.turn_summary_text) ||
                   has_words(is_set(member(args, "narrative")) ? member(args, "narrative") : member(args, "summary"));
      if (!voice) {
        out.narrative_nudged = true;
        errors = {a.profile.verb == "design" ? kNarrativeNudgeDesign : kNarrativeNudgeExtract};
      }
    }
    // The milder check that remains after the nudge: now a list whose items each explain
    // themselves is enough.
    if (!chat && errors.empty() && a.profile.continuous && !_finalize_speaks(args, a.turn_summary_text)) {
      errors = {kSpeakingCorrection};
    }
    std::string joined;
    for (size_t i = 0; i < errors.size(); ++i) joined += (i ? "; " : "") + errors[i];
    // The budget covers the whole run and is shared by chat and terminal calls; accepting a
    // payload does not refill it. With a limit of 2, the first two failures are returned for
    // repair and the third ends the run.
    if (!errors.empty() && a.validator_repairs_used + out.validator_repairs >= a.profile.caps.max_validator_repairs) {
      out.error = std::string(chat ? "chat_turn failed validation after repair: "
                                   : "proposal failed validation after repair: ") +
                  joined;
      // The rejected arguments travel with the error event, so the receiver can see what failed.
      out.error_extra = JsonBox(Json{{"failed_proposal", args}});
      result_log(tc, "repair_budget_exhausted", Json{{"error_count", errors.size()}});
      return false;
    }
    if (!errors.empty()) {
      out.validator_repairs += 1;
      decision("validator_repair", "validation_failed", name);
      a.emitter.emit("progress", Json{{"stage", "refining the draft"}});
      // The joined messages become the tool result, which is how the model learns in its next turn
      // what to change.
      fail(tc, "validation_failed", joined);
      tool_done(tc, "error", tool_detail(name, args), Json{{"error_count", errors.size()}, {"repair_requested", true}});
      return true;
    }
    a.convo.add_tool_result(tc.id, name, ToolResultStatus::ok, Json{{"accepted", true}});
    tool_done(tc, "ok", tool_detail(name, args));
    // An accepted call without a payload leaves finished unset, so routing goes on normally and
    // the loop makes another turn.
    if (!payload.is_null()) {
      out.finished = JsonBox(payload);
      out.emit_as = chat ? std::string("chat_ops") : a.profile.output_type;
    }
    const char* count_key = chat ? "ops" : "use_cases";
    const Json& counted = member(payload, count_key);
    Json l{{"session_id", a.config.session_id}, {"turn_id", a.turn_id}};
    // A payload without this member, or with one that is neither list nor object, is logged with a
    // count of 0.
    l[count_key] = counted.is_array() || counted.is_object() ? counted.size() : 0;
    log.info("tool_finalized", l);
    return true;
  }

  bool ask(const ToolCall& tc, const Json& args) {
    decision("ask_user", "ambiguity");
    const Json& q = member(args, "questions");
    QuestionBatch batch;
    try {
      // A call without "questions" is validated as an empty list. A batch that fails validation
      // ends the run; it is not handed back for repair.
      batch = QuestionBatch::validate(Json{{"questions", args.contains("questions") ? q : Json::array()}});
    } catch (const ValidationError& e) {
      out.error = std::string("the agent produced a malformed question batch: ") + e.what();
      return false;
    }
    auto answers = ask_user(a.emitter, a.dispatcher, batch);
    // Missing answers mean a pause when just the pause flag is set, and a cancellation otherwise.
    // Cancellation wins when both are set. Answers that did arrive are recorded even during a
    // pause, which boundary then notices.
    if (!answers && a.dispatcher.paused.is_set() && !a.dispatcher.cancelled.is_set()) {
      out.paused = true;
      std::vector<JsonBox> open;
      // The open questions are kept in JSON form so that the session_paused event can list them.
      for (const auto& question : batch.questions) open.emplace_back(question.to_json());
      out.pending_questions = std::move(open);
      return false;
    }
    if (!answers || a.dispatcher.cancelled.is_set()) {
      out.cancelled = true;
      return false;
    }
    Json list = Json::array();
    for (const auto& answer : *answers) list.push_back(answer.to_json());
    a.convo.add_tool_result(tc.id, tc.name, ToolResultStatus::ok, Json{{"answers", std::move(list)}});
    tool_done(tc, "ok", tool_detail(tc.name, args));
    return true;
  }

  // Whatever standard exception the tool throws becomes an error result for the model, so a
  // failing local tool does not end the run. Wrong arguments get their own code, because the model
  // can correct them.
  bool local(const ToolCall& tc, const Json& args, const LocalTool& tool) {
    decision("local_tool", "mechanics", tc.name);
    ToolResultStatus status = ToolResultStatus::ok;
    Json payload;
    try {
      payload = tool(args);
    } catch (const validation::ArgumentError& e) {
      status = ToolResultStatus::error;
      payload = Json{{"error_code", "bad_arguments"}, {"message", std::string("bad arguments: ") + e.what()}};
    } catch (const std::exception& e) {
      status = ToolResultStatus::error;
      payload = Json{{"error_code", "local_tool_failed"}, {"message", tc.name + " failed: " + e.what()}};
    }
    // The summary and the detail must be made before the payload is moved into the conversation.
    std::string summary = _cap_args(payload);
    auto detail = tool_detail(tc.name, args, payload);
    a.convo.add_tool_result(tc.id, tc.name, status, std::move(payload));
    tool_done(tc, status == ToolResultStatus::ok ? "ok" : "error", detail, Json{{"result_summary", summary}});
    return true;
  }

  bool graph_read(const ToolCall& tc, const Json& args) {
    const std::string& name = tc.name;
    // The prefix is cut off to get the method name; "source_read" and "source_grep" have none and
    // stay as they are.
    std::string method = name.rfind(GRAPH_TOOL_PREFIX, 0) == 0 ? name.substr(GRAPH_TOOL_PREFIX.size()) : name;
    static const std::map<std::string, std::string> reasons = {{"search_similar", "dedup_candidate"},
                                                               {"find_by_provenance", "provenance_check"},
                                                               {"stale_nodes", "freshness_check"},
                                                               {"source_read", "evidence_readback"},
                                                               {"source_grep", "evidence_search"}};
    auto reason = reasons.find(method);
    // Methods outside the table, such as get_node, are reported as "context_read".
    decision("graph_read", reason == reasons.end() ? "context_read" : reason->second, name);
    // Tested before the cap and the counter, so a misspelled method costs no read.
    if (!is_graph_method(method)) {
      fail(tc, "unknown_graph_method",
           "unknown graph method: " + method + kEmDashSep + "available: " + available_graph_methods());
      tool_done(tc, "error", std::nullopt);
      return true;
    }
    // The cap counts reads of the whole run. With a cap of 3 the fourth read gets this error while
    // the run continues, so the model can still finalize with what it has.
    if (a.graph_reads_used + out.graph_reads >= a.profile.caps.max_graph_reads) {
      fail(tc, "graph_read_cap",
           "graph-read cap (" + std::to_string(a.profile.caps.max_graph_reads) + ") reached" + kEmDashSep +
               "stop exploring and finalize");
      tool_done(tc, "error", std::nullopt);
      return true;
    }
    // Counted before the call, so reads that are refused or fail use up the budget as well.
    out.graph_reads += 1;
    ToolResultStatus status = ToolResultStatus::ok;
    Json payload;
    try {
      payload = call_graph_method(a.graph, method, args);
    } catch (const GraphTransportError& e) {
      // A cancelled wait also ends without a reply, so the flag tells it from a time-out. A
      // time-out is fatal, since the outer tool no longer answers.
      if (a.dispatcher.cancelled.is_set()) {
        out.cancelled = true;
      } else {
        out.error = std::string("graph data plane failed: ") + e.what();
      }
      return false;
    } catch (const GraphMethodError& e) {
      status = ToolResultStatus::error;
      payload = Json{{"error_code", "graph_method_error"}, {"message", e.what()}};
    } catch (const validation::ArgumentError& e) {
      status = ToolResultStatus::error;
      payload = Json{{"error_code", "bad_arguments"}, {"message", std::string("bad arguments: ") + e.what()}};
    } catch (const std::exception& e) {
      status = ToolResultStatus::error;
      payload = Json{{"error_code", "graph_read_failed"}, {"message", std::string("graph read failed: ") + e.what()}};
    }
    // If the cancellation came during the read, its answer is dropped and not added to the
    // conversation.
    if (a.dispatcher.cancelled.is_set()) {
      out.cancelled = true;
      return false;
    }
    std::string summary = _cap_args(payload);
    auto detail = tool_detail(name, args, payload);
    a.convo.add_tool_result(tc.id, name, status, std::move(payload));
    tool_done(tc, status == ToolResultStatus::ok ? "ok" : "error", detail,
              Json{{"method", method}, {"result_summary", summary}});
    return true;
  }
};

// ---- the nodes

struct Run {
  // All of these are borrowed from run_conversation, which keeps them alive until the graph has
  // returned.
  const RunConfig& config;
  const VerbProfile& profile;
  TurnClient& turn_client;
  GraphClient& graph;
  BoundedEmitter& emitter;
  StdinDispatcher& dispatcher;
  Conversation& convo;
  Logger& log = get_logger();

  // Takes what is queued at this moment without waiting; messages keep the order of the queue.
  std::vector<JsonBox> drain(MessageQueue& q) {
    std::vector<JsonBox> out;
    while (auto item = q.try_get()) out.push_back(std::move(*item));
    return out;
  }

  // A message that is malformed or that the conversation refuses is logged and dropped. Bad
  // steering does not end the run.
  void add_steering(const JsonBox& msg) {
    try {
      auto m = UserMessageMsg::validate(msg.get());
      convo.add_user_message(m.message_id, m.text);
    } catch (const ValidationError& e) {
      log.warning("drop_steering", Json{{"session_id", config.session_id}, {"error", e.what()}});
    } catch (const ConversationError& e) {
      log.warning("drop_steering", Json{{"session_id", config.session_id}, {"error", e.what()}});
    }
  }

  // The gate before each model turn: it applies new tokens, waits while parked, adds user
  // messages, then tests for cancellation, pause and the turn cap. An empty result means the turn
  // may go ahead.
  LoopState boundary(const LoopState& s) {
    LoopState u;
    for (const auto& raw : drain(dispatcher.token_refreshes)) {
      try {
        // Queued tokens are applied in order, so the last valid one is in force for the next turn.
        turn_client.set_token(TokenRefreshMsg::validate(raw.get()).token);
      } catch (const ValidationError&) {
        log.warning("drop_token_refresh", Json{{"session_id", config.session_id}});
      }
    }
    // A continuous verb is parked after delivering a payload and waits here for the user instead
    // of calling the model again.
    if (profile.continuous && s.parked.value_or(false)) {
      for (;;) {
        if (dispatcher.cancelled.is_set()) {
          u.cancelled = true;
          return u;
        }
        if (dispatcher.paused.is_set()) {
          u.paused = true;
          return u;
        }
        // Messages are looked at before completion, so one that was queued before the session was
        // completed still gets its turn.
        auto msgs = drain(dispatcher.user_messages);
        if (!msgs.empty()) {
          for (const auto& m : msgs) add_steering(m);
          u.parked = false;
          return u;
        }
        if (dispatcher.session_complete.is_set()) {
          u.completed = true;
          return u;
        }
        // The flags and the queue are polled, and the pause keeps the wait from using a full
        // processor core.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    // For a profile that does not take user messages, they stay in the queue.
    if (allows(profile, "user_message")) {
      for (const auto& m : drain(dispatcher.user_messages)) add_steering(m);
    }
    if (dispatcher.cancelled.is_set()) {
      u.cancelled = true;
      return u;
    }
    if (dispatcher.paused.is_set()) {
      u.paused = true;
      return u;
    }
    // Turns are counted when accepted, repair turns included, and the count is not reset after a
    // payload. With a cap of 5, five turns can be accepted before this reports the error.
    if (s.turns.value_or(0) >= profile.caps.max_turns) {
      u.error = "max_turns cap (" + std::to_string(profile.caps.max_turns) +
                ") exceeded without a terminal tool call";
    }
    return u;
  }

  void stream_event(std::string_view name, std::int64_t attempt, const Json& payload) {
    // The turn is still streaming and not yet accepted, so its id is the conversation's next one,
    // the same that call_turn put into the request.
    const long long turn_id = convo.next_turn_id();
    // The lambda returns a copy, since its deduced return type drops the reference.
    auto field = [&](const char* key) { return member(payload, key); };
    if (name == "reasoning_delta" || name == "text_delta") {
      const Json& t = field("text");
      emitter.emit_turn_event(name, turn_id, attempt, Json{{"text", t.is_null() ? Json("") : t}});
    } else if (name == "reasoning_done") {
      emitter.emit_turn_event(name, turn_id, attempt, Json{{"present", field("present")}, {"took_ms", field("took_ms")}});
    } else if (name == "tool_start") {
      // The "started" half of a pair: the router later reports the same tool_call_id with its
      // final status. Event names not handled here are dropped.
      emitter.emit_turn_event("tool_activity", turn_id, attempt,
                              Json{{"tool_call_id", field("id")}, {"name", field("name")}, {"status", "started"}});
    }
  }

  // Sends the whole conversation as one request. Success stores the turn and raises the counter;
  // failure sets cancelled or error, and the edge after this node then ends the graph.
  LoopState call_turn(const LoopState& s) {
    LoopState u;
    std::string body = convo.wire_text();
    TurnCall call;
    call.turn_id = convo.next_turn_id();
    call.session_id = config.session_id;
    call.conversation = body;
    call.on_event = [this](std::string_view name, std::int64_t attempt, const Json& payload) {
      stream_event(name, attempt, payload);
    };
    // Hands the client the dispatcher's cancel token, so a cancellation can reach a request that
    // is already running.
    call.cancel = &dispatcher.cancelled.token();
    std::shared_ptr<AcceptedTurn> turn;
    try {
      turn = std::make_shared<AcceptedTurn>(turn_client.call_turn(call));
    } catch (const TurnCancelledError&) {
      u.cancelled = true;
      return u;
    } catch (const TurnAPIError& e) {
      u.error = "turn rejected [" + e.code() + "]: " + e.message();
      return u;
    } catch (const TurnClientError& e) {
      u.error = std::string(e.what());
      return u;
    }
    // The turn must be accepted before the usage event is built, so that the total read there can
    // include it.
    convo.accept_turn(turn->assistant_item, turn->binding, turn->usage);
    emitter.emit_turn_event("usage", turn->assistant_item.data.turn_id, turn->attempt,
                            Json{{"credits", turn->usage.credits}, {"total_credits", convo.total_usage().credits}});
    u.turns = s.turns.value_or(0) + 1;
    // The pointer is moved last, because the lines above still read the turn.
    u.accepted = std::shared_ptr<const AcceptedTurn>(std::move(turn));
    return u;
  }

  // Lets through complete turns that contain tool calls, by returning an empty update. Others are
  // repaired with a message to the model, or end the run.
  LoopState outcome_gate(const LoopState& s) {
    LoopState u;
    const auto& turn = *s.accepted.value();
    const auto& data = turn.assistant_item.data;
    const std::string outcome(to_string(data.outcome));
    const long long repairs = s.outcome_repairs.value_or(0);
    auto repair = [&](const std::string& reason, const char* text) {
      emitter.emit_turn_event("decision_activity", data.turn_id, turn.attempt,
                              Json{{"action", "outcome_repair"}, {"reason_code", reason}});
      // The number of accepted turns makes the message id distinct: a repair after the third turn
      // is "outcome-repair-3".
      convo.add_user_message("outcome-repair-" + std::to_string(s.turns.value_or(0)), text);
      u.outcome_repairs = repairs + 1;
      // Clearing the turn is what sends the graph back to boundary; with a turn present the edge
      // would lead to tools.
      u.accepted = nullptr;
    };
    // Refusals and filtered turns are final, so no repair is tried.
    if (data.outcome == Outcome::refusal || data.outcome == Outcome::content_filter) {
      u.error = "model turn ended with outcome '" + outcome + "'; conversation closed";
    } else if (data.outcome != Outcome::complete) {
      // This branch and the one for missing tool calls draw on one budget, which is not refilled
      // by a good turn. With a limit of 1, the second faulty turn ends the run.
      if (repairs >= profile.caps.max_outcome_repairs) {
        u.error = "turn outcome '" + outcome + "' persisted after the outcome-repair budget";
      } else {
        repair(outcome, data.outcome == Outcome::truncated ? kTruncatedRepair : kMalformedRepair);
      }
    } else if (data.tool_calls.empty()) {
      if (repairs >= profile.caps.max_outcome_repairs) {
        u.error = "model turn completed with no tool calls (persisted after the outcome-repair budget)";
      } else {
        repair("no_tool_calls", kNoToolsRepair);
      }
    }
    return u;
  }

  LoopState tools(const LoopState& s) {
    LoopState u;
    const auto& turn = *s.accepted.value();
    const auto& data = turn.assistant_item.data;
    RouteArgs args{convo, profile, config, graph, emitter, dispatcher};
    args.turn_id = data.turn_id;
    args.attempt = turn.attempt;
    args.graph_reads_used = s.graph_reads.value_or(0);
    args.validator_repairs_used = s.validator_repairs.value_or(0);
    args.turn_summary_text = data.summary_text;
    args.narrative_nudged = s.narrative_nudged.value_or(false);
    RouteOutcome out = route_tool_calls(data.tool_calls, args);
    // The router reports what it used in this turn, and the sum becomes the new total: 4 earlier
    // reads and 2 now give 6.
    u.graph_reads = s.graph_reads.value_or(0) + out.graph_reads;
    u.validator_repairs = s.validator_repairs.value_or(0) + out.validator_repairs;
    // Written just when true, so a turn without a nudge does not wipe out an earlier one.
    if (out.narrative_nudged) u.narrative_nudged = true;
    if (out.cancelled) u.cancelled = true;
    if (out.paused) {
      u.paused = true;
      u.pending_questions = out.pending_questions.value_or(std::vector<JsonBox>{});
    }
    if (out.error) {
      u.error = *out.error;
      u.error_extra = out.error_extra;
    }
    if (out.finished) {
      // An accepted payload ends the nudge's memory, so the next proposal can be nudged again.
      u.narrative_nudged = false;
      if (profile.continuous) {
        std::string type = out.emit_as && !out.emit_as->empty() ? *out.emit_as : profile.output_type;
        // A continuous run emits the payload at once and parks. Other runs keep it in the state,
        // and run_conversation emits it after the graph has ended.
        emit_result(emitter, type, out.finished->get(), data.summary_text);
        u.parked = true;
      } else {
        u.finished = *out.finished;
      }
    }
    return u;
  }
};

// The graph type asks for a configuration; the nodes need none, as they reach it through Run.
struct NoConfig {};

base::graph::Schema<LoopState> loop_schema() {
  base::graph::Schema<LoopState> s;
  s.key("turns", &LoopState::turns)
      .key("graph_reads", &LoopState::graph_reads)
      .key("validator_repairs", &LoopState::validator_repairs)
      .key("outcome_repairs", &LoopState::outcome_repairs)
      .key("narrative_nudged", &LoopState::narrative_nudged)
      .key("accepted", &LoopState::accepted)
      .key("finished", &LoopState::finished)
      .key("error", &LoopState::error)
      .key("error_extra", &LoopState::error_extra)
      .key("cancelled", &LoopState::cancelled)
      .key("parked", &LoopState::parked)
      .key("completed", &LoopState::completed)
      .key("paused", &LoopState::paused)
      .key("pending_questions", &LoopState::pending_questions);
  return s;
}

// A slot that was never written reads as false, so the edges need no extra test for it.
bool truthy(const Slot<bool>& s) { return s.value_or(false); }
bool present(const Slot<std::string>& s) { return s.has_value(); }
// A null pointer counts as absent. outcome_gate relies on this when it discards a turn.
bool present(const Slot<std::shared_ptr<const AcceptedTurn>>& s) { return s.has_value() && s.value() != nullptr; }
bool present(const Slot<JsonBox>& s) { return s.has_value() && !s.value()->is_null(); }

using Node = std::function<LoopState(const LoopState&)>;

// Wires four plain functions into a graph. The edges look at the state alone, so a node steers the
// flow through the fields it sets.
base::graph::CompiledGraph<LoopState, NoConfig> _assemble(Node boundary, Node call_turn, Node outcome_gate,
                                                          Node tools) {
  using base::graph::END;
  base::graph::StateGraph<LoopState, NoConfig> g(loop_schema());
  // Adapts a node that takes the state to the two-argument form the graph calls, ignoring the
  // configuration.
  auto wrap = [](Node fn) { return [fn = std::move(fn)](const LoopState& s, const NoConfig&) { return fn(s); }; };
  g.add_node("boundary", wrap(std::move(boundary)));
  g.add_node("call_turn", wrap(std::move(call_turn)));
  g.add_node("outcome_gate", wrap(std::move(outcome_gate)));
  g.add_node("tools", wrap(std::move(tools)));
  g.add_edge(base::graph::START, "boundary");
  g.add_conditional_edges(
      "boundary",
      [](const LoopState& s) {
        // A parked run does not end here: boundary returns from its wait with one of these fields
        // set, or with a message to work on.
        bool end = truthy(s.cancelled) || truthy(s.completed) || truthy(s.paused) || present(s.error);
        return std::string(end ? "end" : "call_turn");
      },
      {{"end", END}, {"call_turn", "call_turn"}});
  g.add_conditional_edges(
      "call_turn",
      [](const LoopState& s) {
        return std::string(truthy(s.cancelled) || present(s.error) ? "end" : "outcome_gate");
      },
      {{"end", END}, {"outcome_gate", "outcome_gate"}});
  g.add_conditional_edges(
      "outcome_gate",
      [](const LoopState& s) {
        if (present(s.error)) return std::string("end");
        // Without a turn the gate has asked for a repair, so the loop starts over instead of
        // routing calls.
        return std::string(present(s.accepted) ? "tools" : "boundary");
      },
      {{"end", END}, {"tools", "tools"}, {"boundary", "boundary"}});
  g.add_conditional_edges(
      "tools",
      [](const LoopState& s) {
        bool end = truthy(s.cancelled) || truthy(s.paused) || present(s.error) || present(s.finished);
        return std::string(end ? "end" : "boundary");
      },
      {{"end", END}, {"boundary", "boundary"}});
  return g.compile();
}

void emit_error(BoundedEmitter& emitter, const std::string& message, const Json& extra = Json::object()) {
  // Extras are written after the message, so an extra named "message" would replace it.
  Json fields{{"message", message}};
  if (extra.is_object()) {
    for (auto it = extra.begin(); it != extra.end(); ++it) fields[it.key()] = it.value();
  }
  emitter.emit("error", fields);
}

}  // namespace

// The digest covers the domain text, its zero byte and then the data, so it differs from a plain
// SHA-256 of the same bytes. A cid to compare with must be made the same way. The result is
// "sha256:" and 64 hexadecimal digits.
std::string blob_fingerprint(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  // The length is passed explicitly because the domain contains a zero byte, at which a C string
  // would end.
  EVP_DigestUpdate(ctx, BLOB_DOMAIN.data(), BLOB_DOMAIN.size());
  EVP_DigestUpdate(ctx, data.data(), data.size());
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, digest, &n);
  EVP_MD_CTX_free(ctx);
  return "sha256:" + to_hex(digest, n);
}

int _recursion_limit(const VerbProfile& profile) {
  // A normal turn passes four nodes and a repaired one three, as it skips tools. With 20 turns and
  // 2 repairs this gives 80 + 6 + 8 = 94 steps, or the fixed limit if that is higher, so the turn
  // cap is normally reached before the step limit.
  return std::max(_RECURSION_LIMIT, 4 * profile.caps.max_turns + 3 * profile.caps.max_outcome_repairs + 8);
}

// Three things count as speaking: prose in the turn, a top-level narrative or summary with words,
// or one list in the arguments whose items each carry an explanation.
bool _finalize_speaks(const Json& args, const std::optional<std::string>& turn_summary_text) {
  if (text_has_words(turn_summary_text)) return true;
  if (has_words(is_set(member(args, "narrative")) ? member(args, "narrative") : member(args, "summary"))) return true;
  if (!args.is_object()) return false;
  for (auto it = args.begin(); it != args.end(); ++it) {
    const Json& v = it.value();
    // Empty lists are skipped, because all_of is true for an empty range and would accept a silent
    // proposal.
    if (!v.is_array() || v.empty()) continue;
    bool all = std::all_of(v.begin(), v.end(), [](const Json& item) {
      if (!item.is_object()) return false;
      return std::any_of(std::begin(kItemRationaleFields), std::end(kItemRationaleFields),
                         [&](const char* key) { return has_words(member(item, key)); });
    });
    // One fully explained list is enough: {"gaps": [{"text": "no owner"}]} passes, while a second
    // item without such a field makes that list fail.
    if (all) return true;
  }
  return false;
}

// For logs and summaries, not for parsing: a value over the limit is cut and may no longer be
// valid JSON. Values the writer refuses are written as plain text instead.
std::string _cap_args(const Json& value, size_t limit) {
  base::pytext::DumpOptions o;
  o.default_str = true;
  std::string text;
  try {
    text = base::pytext::dumps(value, o);
  } catch (const std::exception&) {
    text = base::pytext::str(value);
  }
  return std::string(base::utf8::truncate(text, limit));
}

RouteOutcome route_tool_calls(const std::vector<ToolCall>& calls, const RouteArgs& args) {
  Router r{args, RouteOutcome{}};
  for (const auto& tc : calls) {
    // A false answer means the run is ending or pausing, so the calls after it are not routed.
    if (!r.route(tc)) break;
  }
  return std::move(r.out);
}

// Returns 0 after a delivered result, a completed session or a cancellation, 1 after an error and
// 3 after a pause. Closing events are emitted here, after the graph has returned.
int run_conversation(const RunConfig& config, const VerbProfile& profile, TurnClient& turn_client,
                     GraphClient& graph, BoundedEmitter& emitter, StdinDispatcher& dispatcher) {
  // Optional because it is filled in one of two ways, from a seed or from a saved state.
  std::optional<Conversation> convo;
  if (!config.resume) {
    convo.emplace(profile.verb);
    try {
      seed(*convo, config, profile, graph);
    } catch (const SeedFailure& f) {
      emit_error(emitter, f.message);
      return 1;
    }
  } else {
    const auto& state = config.resume->agent_state;
    // The version is compared before the items are read, since items of another schema may not
    // mean the same.
    if (state.schema_version != AGENT_STATE_SCHEMA) {
      emit_error(emitter, "resume rejected: agent_state schema " + std::to_string(state.schema_version) +
                              " != supported " + std::to_string(AGENT_STATE_SCHEMA));
      return 1;
    }
    Json items = Json::array();
    for (const auto& item : state.items) items.push_back(item.get());
    try {
      convo.emplace(Conversation::restore(profile.verb, items));
    } catch (const std::exception& e) {
      emit_error(emitter, std::string("resume rejected: invalid agent_state items: ") + e.what());
      return 1;
    }
  }

  // Run refers to the conversation, and the lambdas below refer to run, so both must stay in place
  // until invoke returns.
  Run run{config, profile, turn_client, graph, emitter, dispatcher, *convo};
  auto graph_run = _assemble([&](const LoopState& s) { return run.boundary(s); },
                             [&](const LoopState& s) { return run.call_turn(s); },
                             [&](const LoopState& s) { return run.outcome_gate(s); },
                             [&](const LoopState& s) { return run.tools(s); });
  LoopState initial;
  // The counters start at zero on a resumed run as well, so it has its full budgets again.
  initial.turns = 0LL;
  initial.graph_reads = 0LL;
  initial.validator_repairs = 0LL;
  initial.outcome_repairs = 0LL;
  base::graph::InvokeOptions options;
  options.recursion_limit = _recursion_limit(profile);

  LoopState final_state;
  try {
    final_state = graph_run.invoke(initial, NoConfig{}, options);
  } catch (const ConversationError& e) {
    // Conversation errors that the nodes do not handle themselves arrive here and end the run as
    // an error instead of leaving the function.
    emit_error(emitter, std::string("conversation invariant violated: ") + e.what());
    convo->close();
    return 1;
  } catch (const base::graph::GraphRecursionError&) {
    emit_error(emitter, "loop exceeded its step budget without a terminal outcome");
    convo->close();
    return 1;
  }

  // The order of these tests sets the priority: cancellation before pause, pause before error,
  // error before completion and result.
  if (truthy(final_state.cancelled)) {
    convo->close();
    emitter.emit("done", Json{{"status", "cancelled"}});
    return 0;
  }
  if (truthy(final_state.paused)) {
    // The items are copied out before close, as they are what a later run resumes from.
    Json wire = convo->wire().to_json();
    Json items = wire.is_object() && wire.contains("items") ? wire["items"] : Json::array();
    std::string provider_state;
    // Searched from the end, so the newest assistant turn supplies the provider state. The search
    // stops at that turn even if it has none, leaving the text empty rather than taking an older
    // one.
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
      if (member(*it, "kind") != "assistant_turn") continue;
      const Json& ps = member(member(*it, "data"), "provider_state");
      if (ps.is_string()) provider_state = ps.get<std::string>();
      break;
    }
    Json questions = Json::array();
    if (final_state.pending_questions.has_value()) {
      for (const auto& q : final_state.pending_questions.value()) questions.push_back(q.get());
    }
    convo->close();
    emitter.emit("session_paused",
                 Json{{"sid", config.session_id},
                      {"pending", Json{{"questions", std::move(questions)}, {"proposals", Json::array()}}},
                      {"assumed", Json::array()},
                      {"agent_state", Json{{"schema", AGENT_STATE_SCHEMA},
                                           {"items", std::move(items)},
                                           {"provider_state", provider_state}}}});
    return 3;
  }
  if (present(final_state.error)) {
    // The extra is set by a proposal that failed for good and adds its arguments to the event.
    emit_error(emitter, final_state.error.value(),
               final_state.error_extra.has_value() ? final_state.error_extra.value().get() : Json::object());
    convo->close();
    return 1;
  }
  if (truthy(final_state.completed)) {
    convo->close();
    emitter.emit("session_complete", Json{{"sid", config.session_id}, {"status", "ok"}});
    emitter.emit("done", Json{{"status", "ok"}});
    return 0;
  }
  if (present(final_state.finished)) {
    convo->close();
    // The accepted turn is the one that carried the payload, so its prose becomes the narrative of
    // the result.
    auto summary = final_state.accepted.has_value() ? summary_of(final_state.accepted.value()) : std::nullopt;
    emit_result(emitter, profile.output_type, final_state.finished.value().get(), summary);
    emitter.emit("done", Json{{"status", "ok"}});
    return 0;
  }
  // Reached when the graph ends with none of the known end states set, so the caller still gets an
  // error event and a failing code.
  emit_error(emitter, "loop ended without a terminal outcome");
  convo->close();
  return 1;
}

}  // namespace surety_agent
