/*
 * Sends one model turn over HTTP and reads the event-stream answer, retrying until a turn is
 * accepted, refused or out of budget. Each round builds a body, opens the stream, checks the
 * status and feeds the lines to a frame parser that passes progress events to the callback and
 * waits for a terminal frame. Failures inside a round travel as two internal exception types,
 * which the outer loop turns into a wait or a final error. The HTTP client is made on first use
 * and shared by later rounds, while credentials are looked up again for each one.
 */
#include "surety_agent/turn_client.hpp"

#include "base/http.hpp"
#include "base/pytext.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <thread>
#include "deployment_settings.hpp"

namespace surety_agent {

const std::string_view EnvUrls::prod = deployment::kControllerUrlProd;
const std::string_view EnvUrls::stage = deployment::kControllerUrlStage;

namespace pytext = base::pytext;
namespace http = base::http;

namespace {

// Unset and empty stay distinct here: unset gives nullopt, empty gives an empty string. Callers
// that treat both alike test for empty themselves.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// The first n characters of UTF-8 text (continuation bytes do not count).
std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    // The cut falls on the lead byte of the character after the nth, so a multi-byte character is
    // never split. Text with n characters or fewer comes back whole.
    if (count == n) return s.substr(0, i);
    ++count;
  }
  return s;
}

// Python's truth value of a decoded JSON value.
bool truthy(const Json* v) {
  // A missing member arrives as a null pointer and counts as false, just like a JSON null.
  if (!v || v->is_null()) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number_integer() || v->is_number_unsigned()) return v->get<std::int64_t>() != 0;
  if (v->is_number_float()) return v->get<double>() != 0.0;
  if (v->is_string()) return !v->get_ref<const std::string&>().empty();
  return !v->empty();
}

// str() of the value: text as itself, numbers in decimal.
std::string text_form(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return pytext::str(v);
}

// A null pointer means the key is absent, which callers can tell from a member whose value is JSON
// null. The pointer refers into the object and lives no longer than it does.
const Json* member(const Json& object, std::string_view name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// ---- locating a member's literal in JSON text ----------------------------------

// Walks well-formed JSON text (already accepted by the parser) to the raw
// text of the value at a member path. A repeated key counts by its last
// occurrence, as the parser keeps it.
class LiteralFinder {
 public:
  explicit LiteralFinder(std::string_view text) : t_(text) {}

  // The cursor is not rewound, so one finder serves one search. The result is a view into the text
  // given to the constructor, and nullopt means that the path was not there or the text could not
  // be walked.
  std::optional<std::string_view> find(std::initializer_list<std::string_view> path) {
    path_.assign(path.begin(), path.end());
    std::optional<std::string_view> out;
    if (!value(0, out)) return std::nullopt;
    return out;
  }

 private:
  void ws() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }

  bool string() {
    if (i_ >= t_.size() || t_[i_] != '"') return false;
    for (++i_; i_ < t_.size(); ++i_) {
      if (t_[i_] == '\\') {
        ++i_;
      } else if (t_[i_] == '"') {
        ++i_;
        return true;
      }
    }
    return false;
  }

  // Steps over one value without descending into it, however deep it nests.
  bool skip() {
    ws();
    if (i_ >= t_.size()) return false;
    const std::size_t start = i_;
    // Braces and brackets share one counter and their pairing is not checked, which suffices
    // because the parser has already accepted the text.
    std::size_t depth = 0;
    while (i_ < t_.size()) {
      const char c = t_[i_];
      if (c == '"') {
        if (!string()) return false;
      } else if (c == '{' || c == '[') {
        ++depth;
        ++i_;
      } else if (c == '}' || c == ']') {
        // A closer at depth zero belongs to the enclosing container, so it is left for the caller
        // to read.
        if (depth == 0) break;
        --depth;
        ++i_;
      } else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
        break;
      } else {
        ++i_;
      }
      // A string or a closed container ends by itself, while a number or literal runs on to the
      // next delimiter: in "12, 3" the cursor stops at the comma.
      if (depth == 0 && (c == '"' || c == '}' || c == ']')) break;
    }
    return depth == 0 && i_ > start;
  }

  // Parses the value at i_ along the path; when `depth` has reached the end
  // of the path its span becomes `out`.
  bool value(std::size_t depth, std::optional<std::string_view>& out) {
    ws();
    if (i_ >= t_.size()) return false;
    const std::size_t start = i_;
    bool ok;
    // A value that is not an object before the path ends is stepped over and leaves the result
    // unset, so searching {"a":1} for a, b finds nothing.
    if (depth < path_.size() && t_[i_] == '{')
      ok = object(depth, out);
    else
      ok = skip();
    // The span starts after leading whitespace and ends with the value's last character, so it
    // holds exactly the value's own text.
    if (ok && depth == path_.size()) out = t_.substr(start, i_ - start);
    return ok;
  }

  bool object(std::size_t depth, std::optional<std::string_view>& out) {
    ++i_;
    ws();
    if (i_ < t_.size() && t_[i_] == '}') {
      ++i_;
      return true;
    }
    for (;;) {
      ws();
      const std::size_t key_start = i_;
      if (!string()) return false;
      std::string_view key_literal = t_.substr(key_start, i_ - key_start);
      bool matches = false;
      if (depth < path_.size()) {
        if (key_literal.find('\\') == std::string_view::npos) {
          matches = key_literal.substr(1, key_literal.size() - 2) == path_[depth];
        } else {
          try {
            matches = pytext::loads(key_literal).get<std::string>() == path_[depth];
          } catch (const std::exception&) {
            return false;
          }
        }
      }
      ws();
      if (i_ >= t_.size() || t_[i_] != ':') return false;
      ++i_;
      if (matches) {
        out.reset();  // a later occurrence replaces an earlier one
        if (!value(depth + 1, out)) return false;
      } else if (!skip()) {
        return false;
      }
      ws();
      if (i_ >= t_.size()) return false;
      if (t_[i_] == ',') {
        ++i_;
        continue;
      }
      if (t_[i_] == '}') {
        ++i_;
        return true;
      }
      return false;
    }
  }

  std::string_view t_;
  std::size_t i_ = 0;
  std::vector<std::string_view> path_;
};

// ---- error classes by code ---------------------------------------------------------

[[noreturn]] void raise_api_error(const std::string& code, const std::string& message, std::optional<int> status) {
  // Codes from HTTP answers and from "turn.error" frames both come through here. An unlisted code
  // keeps its text in a plain TurnAPIError.
  if (code == "binding_mismatch") throw BindingMismatchError(code, message, status);
  if (code == "conversation_too_large") throw ConversationTooLargeError(code, message, status);
  if (code == "credit_denied") throw CreditDeniedError(code, message, status);
  if (code == "auth_expired") throw AuthExpiredError(code, message, status);
  throw TurnAPIError(code, message, status);
}

// Used only when the answer's body brings no code of its own.
std::optional<std::string> status_code_name(int status) {
  switch (status) {
    case 401: return "auth_expired";
    case 402: return "credit_denied";
    case 413: return "conversation_too_large";
    default: return std::nullopt;
  }
}

// A name that maps to nullopt is dropped by the frame parser without an error, so new event kinds
// do not break the stream.
std::optional<std::string_view> normalized_name(std::string_view name) {
  if (name == "reasoning.delta") return "reasoning_delta";
  if (name == "reasoning.done") return "reasoning_done";
  if (name == "text.delta") return "text_delta";
  if (name == "tool.start") return "tool_start";
  return std::nullopt;
}

// Runs one call into the HTTP layer and turns its failures into the
// attempt's signals: a time-out is "read_timeout"; any other failure is
// "stream_drop", or the cancellation when the run is being cancelled.
template <class F>
auto transport_call(const base::CancelToken* cancel, F&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const base::TimeoutError& e) {
    // No cancel check is made here, because call_turn makes one when it catches the signal.
    // Nesting keeps the original exception reachable.
    std::throw_with_nested(RetryableFailure("read_timeout", e.what()));
  } catch (const http::HttpError& e) {
    // Firing the token makes the HTTP call fail, so the token is asked before the failure is taken
    // for a dropped stream and retried.
    if (cancel && cancel->cancelled())
      throw TurnCancelledError("in-flight turn request aborted", std::current_exception());
    std::throw_with_nested(RetryableFailure("stream_drop", e.what()));
  } catch (const base::Cancelled& e) {
    if (cancel && cancel->cancelled())
      throw TurnCancelledError("in-flight turn request aborted", std::current_exception());
    std::throw_with_nested(RetryableFailure("stream_drop", e.reason()));
  }
}

void default_log(std::string_view level, std::string_view event, const Json& fields) {
  Json record = Json::object();
  record["level"] = level;
  record["event"] = event;
  // The fields follow level and event in their own order; a field bearing either name would
  // overwrite it.
  for (const auto& [k, v] : fields.items()) record[k] = v;
  std::string line = pytext::dumps(record);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

AcceptedTurn parse_done(const Json& payload, std::string_view payload_text, std::int64_t turn_id,
                        std::int64_t attempt) {
  auto need = [&](std::string_view name) -> const Json& {
    const Json* v = member(payload, name);
    // An absent member makes the attempt retryable. This exception is not a
    // ConversationRecordError, so it passes the catch below unchanged.
    if (!v) throw RetryableFailure("terminal_parse", "'" + std::string(name) + "'");
    return *v;
  };
  AcceptedTurn turn;
  try {
    const Json& item = need("assistant_item");
    // The member's exact wire text is handed over beside the decoded item, because decoding loses
    // details such as number spelling and spacing. An absent member gives an empty view.
    auto literal = LiteralFinder(payload_text).find({"assistant_item", "data", "provider_state"});
    turn.assistant_item = AssistantTurnItem::from_json(item, literal.value_or(std::string_view()));
    turn.binding = Binding::from_json(need("binding"));
    turn.usage = Usage::from_json(need("usage"));
  } catch (const ConversationRecordError& e) {
    std::throw_with_nested(RetryableFailure("terminal_parse", e.what()));
  }
  const Json* received = member(payload, "turn_id");
  // The comparison follows the number's stored kind. A float 7.0 matches turn 7, and the sign test
  // on the unsigned branch keeps turn -1 from matching 18446744073709551615 after the cast. Text
  // such as "7" does not match.
  bool matches = false;
  if (received && received->is_number()) {
    if (received->is_number_float())
      matches = received->get<double>() == static_cast<double>(turn_id);
    else if (received->is_number_unsigned())
      matches = turn_id >= 0 && received->get<std::uint64_t>() == static_cast<std::uint64_t>(turn_id);
    else
      matches = received->get<std::int64_t>() == turn_id;
  }
  if (!matches) {
    std::string shown = received && !received->is_null() ? text_form(*received) : std::string(pytext::kNone);
    throw RetryableFailure("turn_id_mismatch",
                           "terminal turn_id " + shown + " != requested " + std::to_string(turn_id));
  }
  turn.attempt = attempt;
  return turn;
}

}  // namespace

// ---- errors ------------------------------------------------------------------------------

TurnAPIError::TurnAPIError(std::string code, std::string message, std::optional<int> status)
    : TurnClientError("turn API error " + code + ": " + message),
      code_(std::move(code)),
      message_(std::move(message)),
      status_(status) {}

// The base is built first, so the what() text is composed before code and message are moved into
// the members.
RetryableFailure::RetryableFailure(std::string code, std::string message)
    : std::runtime_error(code + ": " + message), code_(std::move(code)), message_(std::move(message)) {}

RateLimited::RateLimited(double retry_after)
    : std::runtime_error("rate limited; retry after " + pytext::float_repr(retry_after) + "s"),
      retry_after_(retry_after) {}

// ---- the client ---------------------------------------------------------------------------

TurnClient::TurnClient(TurnClientOptions options) : options_(std::move(options)) {
  if (!options_.base_url.empty()) {
    base_url_ = options_.base_url;
  } else if (auto v = env("ONDRELAI_BASE_URL"); v && !v->empty()) {
    base_url_ = *v;
  } else {
    const std::string name = env("ONDRELAI_ENV").value_or("prod");
    base_url_ = std::string(name == "stage" ? EnvUrls::stage : EnvUrls::prod);
  }
  url_ = base_url_ + options_.suffix;
}

// Defined here because the header only forward-declares http::Client, and unique_ptr needs the
// complete type to delete it.
TurnClient::~TurnClient() = default;

void TurnClient::set_token(std::string token) { token_ = std::move(token); }

void TurnClient::close() { client_.reset(); }

http::Client& TurnClient::get_client() {
  if (!client_) {
    http::ClientOptions o;
    o.connect_timeout = std::chrono::milliseconds(30000);
    // The option is in seconds and the HTTP layer takes milliseconds: 0.5 becomes 500.
    o.read_timeout = std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(options_.read_timeout * 1000.0)));
    // A redirect therefore arrives as its own status and is refused like other unexpected ones,
    // for example with the code "http_302" when the body names none.
    o.follow_redirects = false;
    o.transport = options_.transport;
    client_ = std::make_unique<http::Client>(std::move(o));
  }
  return *client_;
}

void TurnClient::log(std::string_view level, std::string_view event, const Json& fields) const {
  if (options_.log)
    options_.log(level, event, fields);
  else
    default_log(level, event, fields);
}

std::vector<std::pair<std::string, std::string>> TurnClient::headers(std::string_view session_id) const {
  std::vector<std::pair<std::string, std::string>> h;
  h.emplace_back("Accept", "text/event-stream");
  h.emplace_back("x-session-id", std::string(session_id));
  h.emplace_back("x-source", env("ONDRELAI_SOURCE").value_or(""));
  // At most one Authorization header is sent: the set token comes first, then the basic
  // credentials, then the API key. An empty value counts as absent and lets the next one apply.
  if (token_ && !token_->empty()) {
    h.emplace_back("Authorization", "Bearer " + *token_);
  } else if (auto basic = env("ONDRELAI_BASIC_AUTH"); basic && !basic->empty()) {
    h.emplace_back("Authorization", "Basic " + *basic);
  } else if (auto key = env("ONDRELAI_API_KEY"); key && !key->empty()) {
    h.emplace_back("Authorization", "Bearer " + *key);
  }
  return h;
}

void TurnClient::wait(double seconds, const base::CancelToken* cancel) const {
  // NaN waits nothing; the rate-limit bound has already capped the rest.
  const bool positive = seconds > 0.0;
  const auto d = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(positive ? seconds : 0.0));
  if (!cancel) {
    if (positive) std::this_thread::sleep_for(d);
    return;
  }
  if (positive) cancel->wait_for(d);
  // Asked whatever ended the wait, and also when there was nothing to wait for, so a cancelled run
  // does not start another request.
  if (cancel->cancelled()) throw TurnCancelledError("cancelled during retry backoff");
}

// Each call also writes a warning record with up to 2000 characters of the body. The returned
// message is the body's "message" text, cut to 300 characters, or a generic line when the body is
// not JSON or has no such text.
std::string TurnClient::safe_error_message(int status, const std::string& body) const {
  std::string message;
  try {
    Json parsed = pytext::loads(body);
    if (parsed.is_object())
      if (const Json* m = member(parsed, "message"); m && m->is_string())
        message = std::string(first_chars(m->get_ref<const std::string&>(), 300));
  } catch (const std::exception&) {
  }
  Json fields = Json::object();
  fields["status"] = status;
  fields["body"] = std::string(first_chars(body, 2000));
  log("warning", "turn_http_error", fields);
  if (!message.empty()) return message;
  return "the request failed with HTTP " + std::to_string(status);
}

void TurnClient::raise_for_status(int status, const std::optional<std::string>& retry_after,
                                  const std::string& body) const {
  if (status == 429) {
    // An absent header, or one that does not parse as a number, means a wait of one second.
    double seconds = pytext::parse_float(retry_after.value_or("1")).value_or(1.0);
    throw RateLimited(seconds);
  }
  // Server errors are settled before the body's code is looked at, so a code in a 5xx answer
  // cannot make it final.
  if (status >= 500) throw RetryableFailure("http_" + std::to_string(status), safe_error_message(status, body));
  std::optional<std::string> code;
  try {
    Json parsed = pytext::loads(body);
    if (parsed.is_object())
      if (const Json* c = member(parsed, "code"); c && c->is_string()) code = c->get<std::string>();
  } catch (const std::exception&) {
  }
  // The body's code wins, then the name for the status, then a made-up one: a 404 without a code
  // becomes "http_404".
  if (!code) code = status_code_name(status);
  if (!code) code = "http_" + std::to_string(status);
  raise_api_error(*code, safe_error_message(status, body), status);
}

AcceptedTurn TurnClient::consume_stream(http::Stream& stream, std::int64_t turn_id, std::int64_t attempt,
                                        const OnEvent& on_event, const base::CancelToken* cancel) const {
  enum class Terminal { none, done, error };
  Terminal terminal = Terminal::none;
  Json terminal_payload;
  std::optional<AcceptedTurn> accepted;
  std::string event_name;
  bool has_event = false;
  std::vector<std::string> data_lines;

  auto dispatch = [&] {
    std::string text;
    // One frame may spread its payload over several data lines, which the event-stream format
    // joins with newlines.
    for (std::size_t i = 0; i < data_lines.size(); ++i) {
      if (i) text += '\n';
      text += data_lines[i];
    }
    if (text.empty()) return;
    if (text.size() > MAX_FRAME_BYTES)
      throw RetryableFailure("frame_too_large", "frame exceeds " + std::to_string(MAX_FRAME_BYTES) + " bytes");
    Json payload;
    try {
      payload = pytext::loads(text);
    } catch (const std::invalid_argument& e) {
      std::throw_with_nested(RetryableFailure("frame_parse", e.what()));
    }
    if (!payload.is_object()) throw RetryableFailure("frame_parse", "frame payload is not an object");
    std::string name = event_name;
    // Without an event line, the payload's own "type" names the frame.
    if (name.empty())
      if (const Json* type = member(payload, "type"); type && !type->is_null()) name = text_form(*type);
    if (name == "turn.done") {
      // The terminal state is set only after parsing succeeds, so a state of done guarantees that
      // accepted holds a turn.
      accepted = parse_done(payload, text, turn_id, attempt);
      terminal = Terminal::done;
    } else if (name == "turn.error") {
      terminal_payload = std::move(payload);
      terminal = Terminal::error;
    } else if (auto normal = normalized_name(name); normal && on_event) {
      on_event(*normal, attempt, payload);
    }
  };

  for (;;) {
    std::optional<std::string> line = transport_call(cancel, [&] { return stream.next_line(); });
    if (!line) break;
    const std::string& l = *line;
    // Reading goes on to the end of the stream after the terminal frame, and the turn is returned
    // only then. Blank lines may follow; anything else, even a comment line, fails the attempt.
    if (terminal != Terminal::none) {
      if (!pytext::strip(l).empty())
        throw RetryableFailure("post_terminal_data",
                               "data after the terminal frame: " + pytext::repr_str(first_chars(l, 80)));
    }
    if (l.empty()) {
      if (terminal == Terminal::none && ((has_event && !event_name.empty()) || !data_lines.empty())) dispatch();
      event_name.clear();
      has_event = false;
      data_lines.clear();
      continue;
    }
    // A leading colon marks a comment in the event-stream format, often sent to keep the
    // connection alive.
    if (l[0] == ':') continue;
    std::string_view field = l, value;
    if (auto colon = l.find(':'); colon != std::string::npos) {
      field = std::string_view(l).substr(0, colon);
      value = std::string_view(l).substr(colon + 1);
      // Only one space is dropped, as the format says, so further leading spaces belong to the
      // value.
      if (!value.empty() && value[0] == ' ') value.remove_prefix(1);
    }
    if (field == "event") {
      event_name = std::string(value);
      has_event = true;
    } else if (field == "data") {
      data_lines.emplace_back(value);
    }
  }

  // Frames are handled at their closing blank line, so a terminal frame cut off before it counts
  // as missing.
  if (terminal == Terminal::none) throw RetryableFailure("eof_without_terminal", "stream closed before a terminal frame");
  if (terminal == Terminal::error) {
    const Json* code_v = member(terminal_payload, "code");
    const Json* message_v = member(terminal_payload, "message");
    // A code that is missing, null or empty falls back to "turn_error".
    std::string code = truthy(code_v) ? text_form(*code_v) : "turn_error";
    std::string message = truthy(message_v) ? text_form(*message_v) : "";
    if (truthy(member(terminal_payload, "retryable"))) throw RetryableFailure(code, message);
    raise_api_error(code, message, std::nullopt);
  }
  return std::move(*accepted);
}

AcceptedTurn TurnClient::attempt(const TurnCall& call, std::string body, std::int64_t attempt) {
  http::Request request;
  request.method = "POST";
  request.url = url_;
  // Built anew for each attempt, so a token or environment change between retries takes effect.
  for (auto& [name, value] : headers(call.session_id)) request.headers.add(std::move(name), std::move(value));
  request.headers.add("Content-Type", "application/json");
  request.body = std::move(body);

  // Without a run token the request still needs one; this one never fires.
  // The run's token also aborts the wait for the response head, so a cancel
  // while connecting ends the attempt at once instead of when the head comes.
  const base::CancelToken token = call.cancel ? *call.cancel : base::CancelToken();
  http::Stream stream = transport_call(call.cancel, [&] { return get_client().open(std::move(request), token); });

  const int status = stream.status();
  const std::optional<std::string> request_id = stream.head().headers.get("X-Request-Id");
  Json fields = Json::object();
  fields["session_id"] = call.session_id;
  fields["turn_id"] = call.turn_id;
  fields["attempt"] = attempt;
  fields["request_id"] = request_id ? Json(*request_id) : Json(nullptr);
  fields["status"] = status;
  // Written before the status is judged, so refused attempts are recorded too; one that fails
  // before the response head arrives is not.
  log("info", "turn_attempt", fields);

  if (status != 200) {
    std::string answer = transport_call(call.cancel, [&] { return stream.read_all(); });
    stream.close();
    // This call always throws, so the code below sees only a 200 answer.
    raise_for_status(status, stream.head().headers.get("Retry-After"), answer);
  }
  AcceptedTurn turn = consume_stream(stream, call.turn_id, attempt, call.on_event, call.cancel);
  turn.request_id = request_id;
  return turn;
}

AcceptedTurn TurnClient::call_turn(const TurnCall& call) {
  // The two budgets are separate: a 429 does not use up a transport attempt, nor the reverse. The
  // attempt number sent to the controller rises with both.
  int transport_attempts = 0;
  int rate_waits = 0;
  std::int64_t attempt_no = 0;
  const std::string turn_text = std::to_string(call.turn_id);
  // The body is joined as text so that the conversation is not parsed or written again. Between
  // attempts only the number changes, as in
  // {"turn_id":7,"attempt":2,"session_id":"s","conversation":...}.
  std::string prefix = R"({"turn_id":)" + turn_text + R"(,"attempt":)";
  std::string suffix = R"(,"session_id":)";
  pytext::dumps_str_to(suffix, call.session_id, /*ensure_ascii=*/false);
  suffix += R"(,"conversation":)";

  for (;;) {
    if (call.cancel && call.cancel->cancelled()) throw TurnCancelledError("cancelled before the turn request");
    ++attempt_no;
    std::string body;
    // The extra 24 bytes cover the attempt number, at most 20 characters, and the closing brace.
    body.reserve(prefix.size() + suffix.size() + call.conversation.size() + 24);
    body += prefix;
    body += std::to_string(attempt_no);
    body += suffix;
    body += call.conversation;
    body += '}';
    try {
      return attempt(call, std::move(body), attempt_no);
    } catch (const RateLimited& limited) {
      ++rate_waits;
      // With a limit of 3, three waits are allowed and the fourth 429 ends the turn.
      if (rate_waits > options_.max_rate_limit_waits)
        throw TurnExhaustedError("rate-limit wait budget (" + std::to_string(options_.max_rate_limit_waits) +
                                     ") exhausted for turn " + turn_text,
                                 std::current_exception());
      wait(std::min(limited.retry_after(), MAX_RETRY_AFTER), call.cancel);
    } catch (const RetryableFailure& failure) {
      // Checked before counting, so a failure on the last attempt of a cancelled run is reported
      // as a cancellation and not as exhaustion.
      if (call.cancel && call.cancel->cancelled())
        throw TurnCancelledError("cancelled during the turn request", std::current_exception());
      ++transport_attempts;
      if (transport_attempts >= options_.max_attempts)
        throw TurnExhaustedError("turn " + turn_text + " failed after " + std::to_string(transport_attempts) +
                                     " attempts: [" + failure.code() + "] " + failure.message(),
                                 std::current_exception());
      // With the default base of 0.5 and three attempts the waits are 0.5 and 1 second; the third
      // failure throws above without waiting.
      wait(options_.backoff_base * std::pow(2.0, transport_attempts - 1), call.cancel);
    }
  }
}

}  // namespace surety_agent
