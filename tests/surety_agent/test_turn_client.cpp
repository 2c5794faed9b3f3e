/*
 * Runs TurnClient against local HTTP servers and checks how a turn ends for many kinds of answers.
 * A test scripts answers by turn and attempt, builds a client from the harness options and calls
 * run, which turns the returned value or the exception into a plain Result. That is compared with
 * the requests the fake recorded and the log records the harness collected. Environment variables
 * that steer the client are cleared for the length of a test. Retry, timeout and cancellation
 * tests also measure time, with a second thread firing the cancel token.
 */
#include "surety_agent/turn_client.hpp"

#include "base/pytext.hpp"
#include "tests/fakes/turn/fake_turn_endpoint.hpp"
#include "tests/support/http_test_server.hpp"

#include <gtest/gtest.h>
#include <ostream>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <map>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace surety_agent {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_fakes::DoneFrame;
using test_fakes::FakeTurnEndpoint;
using test_fakes::TurnAnswer;
using test_fakes::TurnChunk;
namespace pytext = base::pytext;

// Handed to the client as finished JSON text; the body tests expect to find it unchanged inside
// the request.
constexpr std::string_view kBody = R"({"schema":1,"verb":"extract","items":[]})";

// Payload of a successful terminal frame. Its turn_id must equal the requested one, or the client
// answers with turn_id_mismatch.
std::string done_text(int turn_id = 1, int attempt = 1) {
  return test_fakes::done_payload(DoneFrame{}, turn_id, attempt);
}
// The line end is a parameter so that one frame can be sent with LF, CRLF or CR. The second one at
// the end makes the blank line that closes the frame.
std::string done_frame(std::string_view eol = "\n") {
  return "event: turn.done" + std::string(eol) + "data: " + done_text() + std::string(eol) + std::string(eol);
}

// Sets or clears the client's environment variables for one test and puts
// the old values back afterwards.
class Env {
 public:
  Env() {
    // Values are copied into strings before anything is unset, as the pointers from getenv need
    // not survive that. Variables that were not set get no entry and so stay unset afterwards.
    for (const char* n : kNames)
      if (const char* v = std::getenv(n)) saved_[n] = v;
    for (const char* n : kNames) unsetenv(n);
  }
  ~Env() {
    // Clears first, so a variable that the test set but that did not exist before is gone again.
    for (const char* n : kNames) unsetenv(n);
    for (auto& [n, v] : saved_) setenv(n.c_str(), v.c_str(), 1);
  }
  void set(const char* name, const char* value) { setenv(name, value, 1); }

 private:
  // Only these names are cleared and restored, so a test that sets another variable through set
  // would leak it into later tests.
  static constexpr const char* kNames[] = {"ONDRELAI_ENV", "ONDRELAI_BASE_URL", "ONDRELAI_SOURCE",
                                           "ONDRELAI_BASIC_AUTH", "ONDRELAI_API_KEY"};
  std::map<std::string, std::string> saved_;
};

struct LogRecord {
  std::string level;
  std::string event;
  Json fields;
};

// What one call_turn ended in, with the attempt signal behind an exhaustion.
struct Result {
  std::string kind;  // accepted, api, cancelled, exhausted, other
  std::string text;  // what() of the error
  std::string code;  // the API error's code, or the code of the failure that exhausted the turn
  std::string message;
  // Empty when the API error came in a turn.error frame of a stream rather than as a failed HTTP
  // status.
  std::optional<int> status;
  std::optional<double> retry_after;  // of a rate-limit signal that exhausted the turn
  std::string api_type;
  std::optional<AcceptedTurn> turn;
  std::vector<std::string> events;  // "name@attempt:payload"
  // Covers call_turn alone, not the start of the fake endpoint or the building of the client.
  Clock::duration elapsed{};
};

struct Harness {
  // The first member, so the variables are cleared before the endpoint starts and restored after
  // it is gone.
  Env env;
  FakeTurnEndpoint fake;
  std::mutex log_mu;
  std::vector<LogRecord> logs;

  // By default the first failure ends the call: one attempt, no rate-limit wait, no backoff. Tests
  // of retries raise the limits they need; backoff is in seconds, so 0.1 means 100 ms.
  TurnClientOptions options(int max_attempts = 1, int max_rate_limit_waits = 0, double backoff = 0.0) {
    TurnClientOptions o;
    o.base_url = fake.base_url();
    o.max_attempts = max_attempts;
    o.max_rate_limit_waits = max_rate_limit_waits;
    o.backoff_base = backoff;
    // Captures the harness by address, so the harness must outlive the client. Tests declare the
    // client after it for that reason.
    o.log = [this](std::string_view level, std::string_view event, const Json& fields) {
      std::lock_guard lock(log_mu);
      logs.push_back({std::string(level), std::string(event), fields});
    };
    return o;
  }

  // Returns copies in order of arrival, so the result can be read without the lock.
  std::vector<LogRecord> log_of(std::string_view event) {
    std::lock_guard lock(log_mu);
    std::vector<LogRecord> out;
    for (auto& r : logs)
      if (r.event == event) out.push_back(r);
    return out;
  }
};

// Makes one call_turn and records how it ended instead of letting the error escape, so that tests
// can compare plain fields. The fixed session id "sess-1" shows up again in the expected bodies,
// headers and log records.
Result run(TurnClient& client, const base::CancelToken* cancel = nullptr, bool with_callback = true,
           std::int64_t turn_id = 1) {
  Result r;
  TurnCall call;
  call.turn_id = turn_id;
  call.session_id = "sess-1";
  call.conversation = kBody;
  call.cancel = cancel;
  // Left empty otherwise, which lets a test show that frames are parsed even when nobody listens.
  if (with_callback)
    call.on_event = [&r](std::string_view name, std::int64_t attempt, const Json& payload) {
      r.events.push_back(std::string(name) + "@" + std::to_string(attempt) + ":" + payload.dump());
    };
  const auto start = Clock::now();
  try {
    r.turn = client.call_turn(call);
    r.kind = "accepted";
  } catch (const TurnAPIError& e) {
    r.kind = "api";
    r.text = e.what();
    r.code = e.code();
    r.message = e.message();
    r.status = e.status();
    // Caught by reference to the base class, so the casts can still find the concrete type. What
    // matches none of them is reported as a plain TurnAPIError.
    if (dynamic_cast<const BindingMismatchError*>(&e)) r.api_type = "BindingMismatchError";
    else if (dynamic_cast<const ConversationTooLargeError*>(&e)) r.api_type = "ConversationTooLargeError";
    else if (dynamic_cast<const CreditDeniedError*>(&e)) r.api_type = "CreditDeniedError";
    else if (dynamic_cast<const AuthExpiredError*>(&e)) r.api_type = "AuthExpiredError";
    else r.api_type = "TurnAPIError";
  } catch (const TurnCancelledError& e) {
    r.kind = "cancelled";
    r.text = e.what();
  } catch (const TurnExhaustedError& e) {
    r.kind = "exhausted";
    r.text = e.what();
    // The exhaustion carries its last failure as an exception pointer, whose type can be told only
    // by throwing it again. A failure of another type, or no cause at all, leaves code and
    // retry_after unset.
    try {
      if (e.cause()) std::rethrow_exception(e.cause());
    } catch (const RetryableFailure& f) {
      r.code = f.code();
      r.message = f.message();
    } catch (const RateLimited& l) {
      r.retry_after = l.retry_after();
    } catch (...) {
    }
  } catch (const std::exception& e) {
    // Takes what the handlers above did not match, so an unexpected standard exception shows up as
    // a wrong kind together with its text.
    r.kind = "other";
    r.text = e.what();
  }
  r.elapsed = Clock::now() - start;
  return r;
}

// Drops fractions: a wait of 99.9 ms counts as 99 and fails a check for at least 100.
std::chrono::milliseconds ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d); }

// ---- the event-stream grammar -------------------------------------------------------------

struct StreamCase {
  const char* name;
  // The pieces are sent as separate writes, so a case can split a line, or even a CRLF pair,
  // between two of them.
  std::vector<TurnChunk> body;
  const char* outcome;  // "accepted", or the failure code, or "api:<code>"
  const char* detail = "";  // a text the failure message must contain, or the events in order ("|"-joined names)
  // False runs the call without on_event.
  bool callback = true;
};
// GoogleTest finds this by argument lookup and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

// Filler for payloads near the size limit. The wrapper {"text":""} takes 11 bytes, so a payload of
// n bytes needs n - 11 letters.
std::string repeat(std::size_t n, char c) { return std::string(n, c); }
// A text.delta payload whose JSON text is exactly n bytes: {"text":"aaa"}.
std::string payload_of_size(std::size_t n) { return R"({"text":")" + repeat(n - 11, 'a') + R"("})"; }

// A turn is accepted on a turn.done frame closed by a blank line. After it only empty or
// white-space lines may follow; even a heartbeat comment counts as post_terminal_data. If the
// closing blank line is missing, the answer is eof_without_terminal although the payload is
// complete. An error frame follows the same two rules and then becomes an API error, or a
// retryable failure if it says so.
std::vector<StreamCase> stream_cases() {
  // The event line names the frame. With no name there, the payload's type member is used, so a
  // done payload under "event: text.delta" is a delta and the stream has no terminal frame. Frames
  // with unknown names are skipped, but their payload must still parse as an object.
  const std::string done = done_frame();
  // Data lines are joined with a line feed, and one space after the colon is dropped. A single
  // empty data line is ignored, while two of them join to a lone line feed, which is not JSON and
  // fails as frame_parse.
  const std::string delta = "event: text.delta\ndata: {\"text\":\"hi\"}\n\n";
  // The size limit counts the UTF-8 bytes of the joined data. In the accented case 9 bytes of
  // opening, MAX_FRAME_BYTES - 12 letters, 2 bytes for the accent and 2 of closing make one byte
  // too many, though the characters just fit. In the two-line case the joining line feed is the
  // surplus byte, and with two spaces after the colon it is the second space.
  return {
      {"done_frame_then_end", {done}, "accepted"},
      {"done_then_more_blank_lines", {done, "\n\n\n"}, "accepted"},
      {"done_then_white_space_lines", {done, "   \n\t\n"}, "accepted"},
      {"done_then_heartbeat", {done, ": ping\n"}, "post_terminal_data", "data after the terminal frame: ': ping'"},
      {"done_then_event_line", {done, "event: x\n"}, "post_terminal_data", "'event: x'"},
      {"second_terminal_frame", {done, done}, "post_terminal_data"},
      {"done_without_closing_blank_line", {"event: turn.done\ndata: " + done_text() + "\n"}, "eof_without_terminal",
       "stream closed before a terminal frame"},
      {"done_without_any_line_end", {"event: turn.done\ndata: " + done_text()}, "eof_without_terminal"},
      {"empty_body", {}, "eof_without_terminal"},
      {"heartbeats_between_frames", {": hb\n\n", delta, ":\n", done}, "accepted", "text_delta"},
      {"no_space_and_one_space_after_colon", {"event:text.delta\ndata:{\"text\":\"a\"}\n\n", delta, done}, "accepted",
       "text_delta|text_delta"},
      {"payload_split_over_two_data_lines", {"event: text.delta\ndata: {\"text\":\ndata: \"two\"}\n\n", done},
       "accepted", "text_delta"},
      {"data_line_split_across_writes", {"event: text.de", "lta\ndata: {\"te", "xt\":\"x\"}\n", "\n", done},
       "accepted", "text_delta"},
      {"crlf_line_ends", {"event: text.delta\r\ndata: {\"text\":\"hi\"}\r\n\r\n", done_frame("\r\n")}, "accepted",
       "text_delta"},
      {"cr_line_ends", {"event: text.delta\rdata: {\"text\":\"hi\"}\r\r", done_frame("\r")}, "accepted", "text_delta"},
      {"crlf_split_between_writes", {"event: text.delta\r", "\ndata: {\"text\":\"hi\"}\r", "\n\r", "\n", done},
       "accepted", "text_delta"},
      {"spaces_line_inside_frame", {"event: text.delta\n   \ndata: {\"text\":\"s\"}\n\n", done}, "accepted",
       "text_delta"},
      {"event_without_data_is_ignored", {"event: text.delta\n\n", done}, "accepted", ""},
      {"one_empty_data_line_is_ignored", {"data\n\n", "data:\n\n", done}, "accepted", ""},
      {"two_empty_data_lines_fail", {"data\ndata\n\n", done}, "frame_parse"},
      {"bare_event_word_takes_name_from_type", {"event\ndata: {\"type\":\"reasoning.delta\",\"text\":\"r\"}\n\n", done},
       "accepted", "reasoning_delta"},
      {"empty_event_takes_name_from_type", {"event:\ndata: {\"type\":\"reasoning.done\"}\n\n", done}, "accepted",
       "reasoning_done"},
      {"event_line_wins_over_type", {"event: text.delta\ndata: " + done_text() + "\n\n"}, "eof_without_terminal"},
      {"done_by_type_alone", {"data: " + done_text() + "\n\n"}, "accepted"},
      {"tool_start_is_normalised", {"event: tool.start\ndata: {\"name\":\"t\"}\n\n", done}, "accepted", "tool_start"},
      {"unknown_event_with_object_is_ignored", {"event: usage.note\ndata: {\"x\":1}\n\n", done}, "accepted", ""},
      {"unknown_event_with_malformed_payload_fails", {"event: usage.note\ndata: {\"x\":\n\n", done}, "frame_parse"},
      {"array_payload", {"event: text.delta\ndata: [1]\n\n", done}, "frame_parse", "frame payload is not an object"},
      {"number_payload", {"data: 3\n\n", done}, "frame_parse", "frame payload is not an object"},
      {"delta_without_callback_is_still_parsed", {"event: text.delta\ndata: {\n\n", done}, "frame_parse", "", false},
      {"id_and_retry_fields_ignored", {"id: 7\nretry: 10\nEvent: turn.done\nevent: text.delta\ndata: {}\n\n", done},
       "accepted", "text_delta"},
      {"frame_of_exactly_the_limit", {"event: text.delta\ndata: " + payload_of_size(MAX_FRAME_BYTES) + "\n\n", done},
       "accepted", "text_delta"},
      {"frame_one_byte_over_the_limit",
       {"event: text.delta\ndata: " + payload_of_size(MAX_FRAME_BYTES + 1) + "\n\n", done}, "frame_too_large",
       "frame exceeds 1048576 bytes"},
      {"two_spaces_after_colon_keep_one", {"event: text.delta\ndata:  " + payload_of_size(MAX_FRAME_BYTES) + "\n\n", done},
       "frame_too_large"},
      {"limit_counts_utf8_bytes",
       {"event: text.delta\ndata: {\"text\":\"" + repeat(MAX_FRAME_BYTES - 12, 'a') + "\xC3\xA9\"}\n\n", done},
       "frame_too_large"},
      {"limit_counts_the_joining_line_feed",
       {"event: text.delta\ndata: {\"text\":\ndata: \"" + repeat(MAX_FRAME_BYTES - 11, 'a') + "\"}\n\n", done},
       "frame_too_large"},
      {"done_without_usage",
       {"event: turn.done\ndata: {\"turn_id\":99,\"assistant_item\":" +
        pytext::loads(done_text())["assistant_item"].dump() + ",\"binding\":" +
        pytext::loads(done_text())["binding"].dump() + "}\n\n"},
       "terminal_parse", "'usage'"},
      {"done_with_bad_assistant_item",
       {"event: turn.done\ndata: {\"turn_id\":1,\"assistant_item\":{\"kind\":\"tool_result\",\"data\":{}},"
        "\"binding\":{},\"usage\":{}}\n\n"},
       "terminal_parse", "kind"},
      {"done_turn_id_as_text",
       {"event: turn.done\ndata: " + [] {
          // A text "1" does not pass for the number 1, even though the message shows both alike.
          // Ids are compared after the payload was parsed: the case with turn_id 99 and no usage
          // ends in terminal_parse, not in a mismatch.
          Json p = pytext::loads(done_text());
          p["turn_id"] = "1";
          return p.dump();
        }() + "\n\n"},
       "turn_id_mismatch", "terminal turn_id 1 != requested 1"},
      {"done_turn_id_missing",
       {"event: turn.done\ndata: " + [] {
          Json p = pytext::loads(done_text());
          // A missing id is a mismatch too and appears as None in the message.
          p.erase("turn_id");
          return p.dump();
        }() + "\n\n"},
       "turn_id_mismatch", "terminal turn_id None != requested 1"},
      {"error_frame_empty", {"event: turn.error\ndata: {}\n\n"}, "api:turn_error"},
      {"error_frame_credit_denied", {test_fakes::turn_error("credit_denied", "no credit")}, "api:credit_denied",
       "no credit"},
      {"error_frame_retryable", {test_fakes::turn_error("credit_denied", "later", true)}, "credit_denied", "later"},
      {"error_frame_then_data", {test_fakes::turn_error("x", "y"), "data: {}\n"}, "post_terminal_data"},
      {"error_frame_without_closing_line", {"event: turn.error\ndata: {}\n"}, "eof_without_terminal"},
  };
}

class StreamGrammar : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamGrammar, AnswerEndsAsTheControllerMeantIt) {
  const StreamCase& c = GetParam();
  Harness h;
  // Keyed by turn and attempt; with the default options the first attempt is the only one.
  h.fake.script(1, 1, TurnAnswer::stream(c.body));
  TurnClient client(h.options());
  Result r = run(client, nullptr, c.callback);
  const std::string outcome = c.outcome;
  if (outcome == "accepted") {
    ASSERT_EQ(r.kind, "accepted") << r.text;
    // Joins the names of the delivered events with "|", the form in which the table lists them.
    std::string names;
    for (const auto& e : r.events) {
      if (!names.empty()) names += "|";
      names += e.substr(0, e.find('@'));
    }
    // An accepted case that gives no detail thereby demands that no event reached the callback.
    EXPECT_EQ(names, c.detail);
    EXPECT_EQ(r.turn->attempt, 1);
    EXPECT_EQ(r.turn->assistant_item.data.provider_state, DoneFrame{}.provider_state);
  } else if (outcome.rfind("api:", 0) == 0) {
    ASSERT_EQ(r.kind, "api") << r.text;
    // Skips the four characters of the "api:" prefix.
    EXPECT_EQ(r.code, outcome.substr(4));
    // The HTTP answer itself succeeded, so an error taken from a frame carries no status.
    EXPECT_FALSE(r.status);
    EXPECT_NE(r.message.find(c.detail), std::string::npos) << r.message;
  } else {
    // With one attempt allowed, a retryable failure surfaces as exhaustion, and run has taken its
    // code from the cause.
    ASSERT_EQ(r.kind, "exhausted") << r.text;
    EXPECT_EQ(r.code, outcome) << r.text;
    // An empty detail is found in any message, so such cases check the code alone.
    EXPECT_NE(r.message.find(c.detail), std::string::npos) << r.message;
    EXPECT_EQ(r.text, "turn 1 failed after 1 attempts: [" + r.code + "] " + r.message);
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, StreamGrammar, ::testing::ValuesIn(stream_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TurnStream, EventsReachTheCallbackWithTheirPayloadBeforeTheStreamEnds) {
  Harness h;
  // The server sends the first frame, then pauses for 300 ms before the terminal one. A client
  // that collected the whole answer first could not deliver the event within the 250 ms checked
  // below.
  h.fake.script(1, 1,
                TurnAnswer::stream({"event: reasoning.delta\ndata: {\"text\":\"th\\u00e9\"}\n\n",
                                    TurnChunk("", 300ms), test_fakes::turn_done()}));
  TurnClient client(h.options());
  std::optional<Clock::duration> first_event_at;
  const auto start = Clock::now();
  TurnCall call;
  call.turn_id = 1;
  call.conversation = kBody;
  std::string seen;
  call.on_event = [&](std::string_view name, std::int64_t attempt, const Json& payload) {
    first_event_at = Clock::now() - start;
    seen = std::string(name) + "@" + std::to_string(attempt) + ":" + payload["text"].get<std::string>();
  };
  AcceptedTurn t = client.call_turn(call);
  EXPECT_EQ(seen, "reasoning_delta@1:th\xC3\xA9");
  ASSERT_TRUE(first_event_at);
  EXPECT_LT(ms(*first_event_at).count(), 250);  // delivered while the server still held the rest
  EXPECT_EQ(t.binding.provider, "fake");
  EXPECT_EQ(t.usage, (Usage{10, 5, 0.25}));
}

TEST(TurnStream, CallbackErrorEndsTheCallUnchanged) {
  Harness h;
  h.fake.script(1, 1, TurnAnswer::stream({"event: text.delta\ndata: {}\n\n", test_fakes::turn_done()}));
  // Three attempts are allowed, so the single recorded request shows that a callback's exception
  // is not taken for a retryable failure.
  TurnClient client(h.options(3));
  TurnCall call;
  call.turn_id = 1;
  call.conversation = kBody;
  call.on_event = [](std::string_view, std::int64_t, const Json&) { throw std::logic_error("sink broke"); };
  EXPECT_THROW(client.call_turn(call), std::logic_error);
  EXPECT_EQ(h.fake.requests().size(), 1u);
}

TEST(TurnStream, ProviderStateGoesBackByteForByte) {
  // Escapes that a fresh encoder would write otherwise: \u00e9, \/, a
  // surrogate pair, and a lone surrogate that has no UTF-8 form at all.
  const std::string literal = R"("{\"k\":\"caf\u00e9 \/ \ud83d\ude00 \udc80\",\"n\":[1.50,2]}")";
  // Builds the frame by text: the payload is dumped, then its provider_state string is swapped for
  // the literal, as dumping the literal's value would write the escapes differently. Were the
  // plain string not found, replace would throw.
  Json payload = pytext::loads(done_text());
  std::string text = payload.dump();
  const std::string plain = Json(payload["assistant_item"]["data"]["provider_state"]).dump();
  text.replace(text.find(plain), plain.size(), literal);
  Harness h;
  h.fake.script(1, 1, TurnAnswer::stream({"event: turn.done\ndata: " + text + "\n\n"}));
  h.fake.script(2, 1, TurnAnswer::stream({test_fakes::turn_done()}));
  TurnClient client(h.options());

  Conversation conversation("extract");
  conversation.add_user_message("m1", "go");
  const std::string body1 = conversation.wire_text();
  AcceptedTurn t = client.call_turn({1, "s", body1, nullptr, nullptr});
  // The caller sees the decoded value, whatever escapes the wire used.
  EXPECT_EQ(t.assistant_item.data.provider_state, pytext::loads(literal).get<std::string>());
  // Puts the answer into the conversation, so the text for turn 2 carries the provider state back.
  conversation.accept_turn(t.assistant_item, t.binding, t.usage);
  const std::string body2 = conversation.wire_text();
  (void)client.call_turn({2, "s", body2, nullptr, nullptr});

  auto requests = h.fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].body.find(R"("provider_state":)" + literal + ","), std::string::npos) << requests[1].body;
  // The conversation text is placed into the request as it is, between the leading fields and the
  // closing brace.
  EXPECT_EQ(requests[0].body, R"({"turn_id":1,"attempt":1,"session_id":"s","conversation":)" + body1 + "}");
}

TEST(TurnStream, ProviderStateLiteralIsTakenFromWhereTheParserTookItsValue) {
  // A decoy of the same name inside the arguments, a deeply nested member
  // with brackets inside its text, and a repeated key whose last occurrence
  // is the one a JSON object keeps.
  const std::string frame =
      R"({"type":"turn.done","turn_id":1,"usage":{"input_tokens":1,"output_tokens":1,"credits":0},)"
      R"("binding":{"provider":"p","model_snapshot":"m","template_version":"t","template_digest":"d","inference_profile_digest":"i"},)"
      R"("assistant_item":{"data":{"provider_state":"\u0066irst","tool_calls":[{"id":"c","name":"n","arguments":{"provider_state":"decoy","x":[{"a":"}"}]}}],)"
      R"("turn_id":1,"attempt":1,"deep":)" + std::string(3000, '[') + R"("]\"}")" + std::string(3000, ']') +
      R"(,"outcome":"complete","provider_state" : "l\u0061st"}}})";
  Harness h;
  // Sent with no event line, so the type member alone makes it the terminal frame.
  h.fake.script(1, 1, TurnAnswer::stream({"data: " + frame + "\n\n"}));
  TurnClient client(h.options());
  Result r = run(client);
  ASSERT_EQ(r.kind, "accepted") << r.text;
  EXPECT_EQ(r.turn->assistant_item.data.provider_state, "last");
  EXPECT_EQ(r.turn->assistant_item.data.provider_state_literal, R"("l\u0061st")");
}

// ---- answers that are not a stream ---------------------------------------------------------

struct StatusCase {
  const char* name;
  TurnAnswer answer;
  const char* kind;  // "api", "exhausted" (a retryable failure), "rate"
  const char* code;
  const char* api_type;  // for "api"
  const char* message;
  // In seconds, and read only for the "rate" cases.
  double retry_after = 0;
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

// A string code in the JSON body decides the error, even an empty one: 402 with code "" is a plain
// TurnAPIError, not CreditDeniedError. Otherwise the status decides: 401, 402 and 413 have codes
// of their own and the rest get http_ and the number. 502 and 503 are retryable, 429 is a rate
// limit, and 204 or 302 are errors too. A Retry-After that is missing or holds a date counts as
// one second.
std::vector<StatusCase> status_cases() {
  using TA = TurnAnswer;
  // Longer than the 300 characters kept of a message. Messages come only from a non-empty message
  // member of a JSON body; an HTML page yields the generic text, so gateway details do not reach
  // the caller.
  const std::string long_message(500, 'm');
  return {
      {"rate_limit_without_retry_after", TA::status_answer(429, ""), "rate", "", "", "", 1.0},
      {"rate_limit_fractional", TA::status_answer(429, "").with_header("Retry-After", " 2.5 "), "rate", "", "", "", 2.5},
      {"rate_limit_http_date", TA::status_answer(429, "").with_header("Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"),
       "rate", "", "", "", 1.0},
      {"server_error_json_message", TA::status_answer(503, R"({"message":"overloaded, retry"})"), "exhausted",
       "http_503", "", "overloaded, retry"},
      {"gateway_html_page", TA::status_answer(502, "<html><body>nginx upstream 10.0.0.7</body></html>", "text/html"),
       "exhausted", "http_502", "", "the request failed with HTTP 502"},
      {"unauthorised_html", TA::status_answer(401, "<html>login</html>", "text/html"), "api", "auth_expired",
       "AuthExpiredError", "the request failed with HTTP 401"},
      {"unauthorised_numeric_code", TA::status_answer(401, R"({"code":7})"), "api", "auth_expired", "AuthExpiredError",
       "the request failed with HTTP 401"},
      {"body_code_wins_over_status", TA::status_answer(401, R"({"code":"credit_denied","message":"top up"})"), "api",
       "credit_denied", "CreditDeniedError", "top up"},
      {"unknown_body_code", TA::status_answer(401, R"({"code":"odd"})"), "api", "odd", "TurnAPIError",
       "the request failed with HTTP 401"},
      {"empty_body_code_counts", TA::status_answer(402, R"({"code":""})"), "api", "", "TurnAPIError",
       "the request failed with HTTP 402"},
      {"binding_mismatch", TA::status_answer(400, R"({"code":"binding_mismatch","message":"rebind"})"), "api",
       "binding_mismatch", "BindingMismatchError", "rebind"},
      {"payment_required", TA::status_answer(402, ""), "api", "credit_denied", "CreditDeniedError",
       "the request failed with HTTP 402"},
      {"too_large", TA::status_answer(413, "big"), "api", "conversation_too_large", "ConversationTooLargeError",
       "the request failed with HTTP 413"},
      {"not_found_without_body", TA::status_answer(404, ""), "api", "http_404", "TurnAPIError",
       "the request failed with HTTP 404"},
      {"no_content", TA::status_answer(204, ""), "api", "http_204", "TurnAPIError", "the request failed with HTTP 204"},
      {"redirect_not_followed", TA::status_answer(302, "").with_header("Location", "/elsewhere"), "api", "http_302",
       "TurnAPIError", "the request failed with HTTP 302"},
      {"message_cut_to_300", TA::status_answer(400, R"({"message":")" + long_message + R"("})"), "api", "http_400",
       "TurnAPIError", "mmm"},
      {"empty_message_is_generic", TA::status_answer(400, R"({"message":""})"), "api", "http_400", "TurnAPIError",
       "the request failed with HTTP 400"},
  };
}

class StatusRules : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusRules, FailedStatusBecomesItsError) {
  const StatusCase& c = GetParam();
  Harness h;
  h.fake.script(1, 1, c.answer);
  // The defaults allow no rate-limit wait, so a single 429 exhausts the turn and leaves its delay
  // to be read from the cause.
  TurnClient client(h.options());
  Result r = run(client);
  const std::string kind = c.kind;
  if (kind == "rate") {
    ASSERT_EQ(r.kind, "exhausted") << r.text;
    EXPECT_EQ(r.text, "rate-limit wait budget (0) exhausted for turn 1");
    ASSERT_TRUE(r.retry_after);
    EXPECT_EQ(*r.retry_after, c.retry_after);
    // A rate limit is not logged as an HTTP error, so the checks of the warning further down do
    // not apply to it.
    EXPECT_TRUE(h.log_of("turn_http_error").empty());
    return;
  }
  if (kind == "exhausted") {
    ASSERT_EQ(r.kind, "exhausted") << r.text;
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.message, c.message);
  } else {
    ASSERT_EQ(r.kind, "api") << r.text;
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.api_type, c.api_type);
    EXPECT_EQ(r.status, c.answer.status);
    if (std::string(c.name) == "message_cut_to_300")
      EXPECT_EQ(r.message, std::string(300, 'm'));
    else
      EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.text, "turn API error " + r.code + ": " + r.message);
  }
  // The raw body reaches the log only, as the warning of this one attempt.
  auto warnings = h.log_of("turn_http_error");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, "warning");
  // Comparing the dumped text fixes the order of the fields as well, status before body. An answer
  // without a body is logged as an empty string.
  EXPECT_EQ(warnings[0].fields.dump(),
            Json({{"status", c.answer.status}, {"body", c.answer.chunks.empty() ? "" : c.answer.chunks[0].bytes}}).dump());
}

INSTANTIATE_TEST_SUITE_P(Statuses, StatusRules, ::testing::ValuesIn(status_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TurnStatus, LoggedBodyIsCutTo2000Characters) {
  Harness h;
  std::string page;
  // The 1500 accented letters and 500 of the x make 2000 characters, which are 3000 + 500 bytes. A
  // cut by bytes would already stop after 1000 accented letters.
  for (int i = 0; i < 1500; ++i) page += "\xC3\xA9";  // two bytes, one character each
  page += std::string(1000, 'x');
  h.fake.script(1, 1, TurnAnswer::status_answer(500, page, "text/html"));
  TurnClient client(h.options());
  (void)run(client);
  auto warnings = h.log_of("turn_http_error");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].fields["body"].get<std::string>(), page.substr(0, 3000 + 500));
}

// ---- attempts, budgets and waits --------------------------------------------------------------

TurnAnswer dropped() { return TurnAnswer::stream({"event: text.delta\ndata: {}\n\n"}).then_drop(); }
// Ends the stream in an orderly way but without a terminal frame, whereas dropped breaks the
// connection. The client retries both.
TurnAnswer early_end() { return TurnAnswer::stream({"event: text.delta\ndata: {}\n\n"}); }
// Takes the header as text, so a test can also send values such as "-3".
TurnAnswer rate_limited(const char* after) { return TurnAnswer::status_answer(429, "").with_header("Retry-After", after); }
TurnAnswer ok() { return TurnAnswer::stream({test_fakes::turn_done()}); }

// One entry fewer than there are requests: entry 0 is the time from the first arrival to the
// second. It includes the time the answer took, so a gap is somewhat longer than the wait itself.
std::vector<std::int64_t> gaps_ms(const std::vector<test_fakes::TurnRequestRecord>& rs) {
  std::vector<std::int64_t> out;
  for (std::size_t i = 1; i < rs.size(); ++i) out.push_back(ms(rs[i].arrived - rs[i - 1].arrived).count());
  return out;
}

TEST(TurnRetries, TransportFailuresBackOffDoublingThenExhaust) {
  Harness h;
  // Three different failures, a broken connection, an early end and malformed JSON, draw on the
  // same budget of three attempts.
  h.fake.script(1, 1, dropped());
  h.fake.script(1, 2, early_end());
  // Fails to parse, so this attempt delivers no event and the list at the end has entries for the
  // first two only.
  h.fake.script(1, 3, TurnAnswer::stream({"data: {\n\n"}));
  TurnClient client(h.options(3, 3, 0.1));
  Result r = run(client);
  ASSERT_EQ(r.kind, "exhausted");
  EXPECT_EQ(r.text, "turn 1 failed after 3 attempts: [frame_parse] " + r.message);
  auto rs = h.fake.requests();
  // Fatal, because the loop and the two gaps read below need three requests.
  ASSERT_EQ(rs.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rs[i].attempt, i + 1);
  auto gaps = gaps_ms(rs);
  // The base wait of 0.1 s doubles to 0.2 s for the second gap; the upper bounds would catch a
  // wait doubled once too often.
  EXPECT_GE(gaps[0], 100);
  EXPECT_LT(gaps[0], 200);
  EXPECT_GE(gaps[1], 200);
  EXPECT_LT(gaps[1], 400);
  // Each attempt's events carry its own number.
  EXPECT_EQ(r.events, (std::vector<std::string>{"text_delta@1:{}", "text_delta@2:{}"}));
}

TEST(TurnRetries, BodiesOfOneTurnDifferOnlyInTheAttempt) {
  Harness h;
  h.fake.script(1, 1, early_end());
  h.fake.script(1, 2, ok());
  TurnClient client(h.options(3));
  Result r = run(client);
  ASSERT_EQ(r.kind, "accepted") << r.text;
  EXPECT_EQ(r.turn->attempt, 2);
  auto rs = h.fake.requests();
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(rs[0].body, std::string(R"({"turn_id":1,"attempt":1,"session_id":"sess-1","conversation":)") +
                            std::string(kBody) + "}");
  // The expected second body is made from the first by changing the number alone, so any other
  // difference fails. The 11 is the length of "attempt":1 with its quotes.
  std::string second = rs[0].body;
  second.replace(second.find(R"("attempt":1)"), 11, R"("attempt":2)");
  EXPECT_EQ(rs[1].body, second);
}

TEST(TurnRetries, RateLimitWaitsDoNotSpendTheTransportBudget) {
  Harness h;
  h.fake.script(1, 1, rate_limited("0.15"));
  h.fake.script(1, 2, dropped());
  h.fake.script(1, 3, ok());
  // Two transport attempts and a base wait of 0.3 s. If the 429 were counted as one of them, the
  // dropped second request would end the turn instead of leading to a third.
  TurnClient client(h.options(2, 3, 0.3));
  Result r = run(client);
  ASSERT_EQ(r.kind, "accepted") << r.text;
  // The attempt number counts every request sent, rate-limited ones included, although the budgets
  // are kept apart.
  EXPECT_EQ(r.turn->attempt, 3);
  auto gaps = gaps_ms(h.fake.requests());
  ASSERT_EQ(gaps.size(), 2u);
  EXPECT_GE(gaps[0], 150);
  EXPECT_GE(gaps[1], 300);  // the first transport failure: the base wait, not doubled
  EXPECT_LT(gaps[1], 550);
}

TEST(TurnRetries, MixedFailuresUseBothBudgetsToTheSixthRequest) {
  Harness h;
  h.fake.script(1, 1, rate_limited("0"));
  h.fake.script(1, 2, dropped());
  h.fake.script(1, 3, rate_limited("0"));
  h.fake.script(1, 4, TurnAnswer::status_answer(503, "busy"));
  // A negative delay means no wait. Were it replaced by the one-second default, the time limit at
  // the end would be missed.
  h.fake.script(1, 5, rate_limited("-3"));
  h.fake.script(1, 6, ok());
  // Three rate-limit answers use up the three waits, and two transport failures leave the last of
  // three attempts, so the sixth request is the final one both budgets allow.
  TurnClient client(h.options(3, 3, 0.01));
  Result r = run(client);
  ASSERT_EQ(r.kind, "accepted") << r.text;
  EXPECT_EQ(r.turn->attempt, 6);
  // A retry-after of 0 (or below) waits nothing; only the two short backoffs remain.
  EXPECT_LT(ms(r.elapsed).count(), 800);
}

TEST(TurnRetries, RateLimitBudgetRunsOutWithoutAFinalWait) {
  Harness h;
  // Three waits are allowed, so the fourth answer is the one that ends the call.
  for (int a = 1; a <= 4; ++a) h.fake.script(1, a, rate_limited("0.2"));
  TurnClient client(h.options(3, 3, 0.0));
  Result r = run(client, nullptr, true, 1);
  ASSERT_EQ(r.kind, "exhausted");
  EXPECT_EQ(r.text, "rate-limit wait budget (3) exhausted for turn 1");
  EXPECT_EQ(h.fake.requests().size(), 4u);
  EXPECT_GE(ms(r.elapsed).count(), 600);
  // A fourth wait would bring the total to 800 ms, just above this bound.
  EXPECT_LT(ms(r.elapsed).count(), 780);  // three waits of 200 ms, none after the fourth answer
}

TEST(TurnRetries, RejectionOnALaterAttemptIsRaisedAtOnce) {
  Harness h;
  h.fake.script(1, 1, dropped());
  h.fake.script(1, 2, TurnAnswer::status_answer(401, ""));
  // Two more transport attempts would be allowed and both waits are zero, so only the kind of
  // answer, a 401, can stop the call here.
  TurnClient client(h.options(3, 3, 0.0));
  Result r = run(client);
  EXPECT_EQ(r.api_type, "AuthExpiredError");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(h.fake.requests().size(), 2u);
}

TEST(TurnRetries, SingleAttemptEndsWithoutWaiting) {
  Harness h;
  h.fake.script(1, 1, dropped());
  // A base wait of 5 seconds makes a needless backoff after the only attempt show up in the
  // elapsed time.
  TurnClient client(h.options(1, 3, 5.0));
  Result r = run(client);
  ASSERT_EQ(r.kind, "exhausted");
  EXPECT_EQ(r.code, "stream_drop");
  EXPECT_EQ(r.text.rfind("turn 1 failed after 1 attempts: [stream_drop] ", 0), 0u) << r.text;
  EXPECT_LT(ms(r.elapsed).count(), 1000);
}

TEST(TurnRetries, StallPastTheReadTimeoutIsRetried) {
  Harness h;
  h.fake.script(1, 1, TurnAnswer::stream({"event: text.delta\ndata: {}\n\n", TurnChunk(done_frame(), 2000ms)}));
  // The pauses of 150 ms add up to 450, more than the read timeout of 300 ms, yet none exceeds it
  // alone. The timeout therefore limits the silence between pieces, not the length of the answer.
  h.fake.script(1, 2, TurnAnswer::stream({": heartbeat\n\n", TurnChunk(": heartbeat\n\n", 150ms),
                                          TurnChunk(": heartbeat\n\n", 150ms), TurnChunk(done_frame(), 150ms)}));
  TurnClientOptions o = h.options(2);
  o.read_timeout = 0.3;
  TurnClient client(o);
  Result r = run(client);
  // The first stream stalls and times out; the second stays alive on heartbeats.
  ASSERT_EQ(r.kind, "accepted") << r.text;
  EXPECT_EQ(r.turn->attempt, 2);
  // One full read timeout for the first stream, then the three pauses of the second. The upper
  // bound is below the 2000 ms the first stream would need.
  EXPECT_GE(ms(r.elapsed).count(), 300 + 450);
  EXPECT_LT(ms(r.elapsed).count(), 1800);
}

TEST(TurnRetries, StallBeforeTheHeadIsAReadTimeout) {
  Harness h;
  // Holds back the whole answer, status line included, so the timeout must also cover the wait for
  // the head.
  h.fake.script(1, 1, ok().after(1500ms));
  TurnClientOptions o = h.options(1);
  o.read_timeout = 0.2;
  TurnClient client(o);
  Result r = run(client);
  ASSERT_EQ(r.kind, "exhausted") << r.text;
  EXPECT_EQ(r.code, "read_timeout");
  EXPECT_LT(ms(r.elapsed).count(), 1000);
}

TEST(TurnRetries, RefusedConnectionIsAStreamDrop) {
  Env env;
  TurnClientOptions o;
  {
    // The endpoint is gone at the end of this block while its address stays in the options, so
    // nothing listens there any more.
    FakeTurnEndpoint gone;
    o.base_url = gone.base_url();
  }
  o.max_attempts = 1;
  // Swallows the records, which would otherwise go to standard error.
  o.log = [](std::string_view, std::string_view, const Json&) {};
  TurnClient client(o);
  Result r = run(client);
  ASSERT_EQ(r.kind, "exhausted") << r.text;
  EXPECT_EQ(r.code, "stream_drop");
}

TEST(TurnFake, UnscriptedTurnsAndWrongPathsFailLoudly) {
  Harness h;
  h.fake.script(1, 1, ok());
  // Never asked for in this test, so it stays in the count of unused answers to the end.
  h.fake.script(5, 1, ok());
  TurnClient client(h.options(3));
  Result r = run(client, nullptr, true, 2);
  // The fake answers an unscripted request with an error the client does not retry, so a gap in a
  // script cannot hide behind a later attempt.
  EXPECT_EQ(r.code, "fake_unscripted");
  EXPECT_EQ(r.message, "no answer scripted for turn 2 attempt 1");
  EXPECT_EQ(h.fake.requests().size(), 1u);  // not retried
  EXPECT_EQ(h.fake.unused_answers(), 2u);

  TurnClientOptions o = h.options();
  o.suffix = "/surety/other";
  TurnClient wrong(o);
  Result w = run(wrong);
  EXPECT_EQ(w.code, "http_404");
  // A request to the wrong path uses up no answer; the one for turn 1 is still there for the next
  // call.
  EXPECT_EQ(h.fake.unused_answers(), 2u);
  EXPECT_EQ(run(client).kind, "accepted");
  EXPECT_EQ(h.fake.unused_answers(), 1u);
}

// ---- cancellation ---------------------------------------------------------------------------------

TEST(TurnCancel, AlreadyCancelledSendsNothing) {
  Harness h;
  base::CancelToken cancel;
  // Fired before the call, so the client must look at the token before it opens a connection or
  // logs an attempt.
  cancel.cancel();
  TurnClient client(h.options());
  Result r = run(client, &cancel);
  EXPECT_EQ(r.kind, "cancelled");
  EXPECT_EQ(r.text, "cancelled before the turn request");
  EXPECT_TRUE(h.fake.requests().empty());
  EXPECT_TRUE(h.logs.empty());
}

TEST(TurnCancel, CancelDuringAHeldStreamShutsTheSocketAtOnce) {
  Harness h;
  // The stream stays open after its first frame, so without the cancel the call would sit waiting
  // for more.
  h.fake.script(1, 1, TurnAnswer::stream({"event: reasoning.delta\ndata: {\"text\":\"x\"}\n\n"}).then_hold());
  TurnClient client(h.options(3, 3, 0.0));
  base::CancelToken cancel;
  // Written by the canceller and read only after its join, so it needs no lock.
  Clock::time_point cancelled_at;
  std::thread canceller([&] {
    h.fake.wait_for_requests(1, 5s);
    // Leaves time for the first event to arrive, so that the cancel meets a client waiting in a
    // read.
    std::this_thread::sleep_for(200ms);
    cancelled_at = Clock::now();
    cancel.cancel();
  });
  Result r = run(client, &cancel);
  // Taken before the join, so the time needed to end the canceller does not count.
  const auto returned = Clock::now();
  canceller.join();
  EXPECT_EQ(r.kind, "cancelled");
  // Which text appears depends on where in the call the cancel is noticed, and both are correct.
  EXPECT_TRUE(r.text == "in-flight turn request aborted" || r.text == "cancelled during the turn request") << r.text;
  EXPECT_LT(ms(returned - cancelled_at).count(), 100);
  // The server's own view: the connection must really be closed, not merely given up by the
  // caller. Index 0 is the first request.
  auto closed = h.fake.wait_for_client_close(0, 2s);
  ASSERT_TRUE(closed);
  EXPECT_LT(ms(*closed - cancelled_at).count(), 100);
  // Retries were allowed, so this shows that the aborted read is not mistaken for a dropped
  // stream.
  EXPECT_EQ(h.fake.requests().size(), 1u);
  EXPECT_EQ(r.events.size(), 1u);
}

TEST(TurnCancel, CancelBeforeTheHeadArrivesEndsTheAttemptAtOnce) {
  Harness h;
  // The head is held back for 3 seconds, twice the time limit below, so a call that waited for it
  // would fail.
  h.fake.script(1, 1, ok().after(3000ms));
  TurnClient client(h.options(3, 3, 0.0));
  base::CancelToken cancel;
  std::thread canceller([&] {
    h.fake.wait_for_requests(1, 5s);
    std::this_thread::sleep_for(150ms);
    cancel.cancel();
  });
  Result r = run(client, &cancel);
  canceller.join();
  EXPECT_EQ(r.kind, "cancelled");
  EXPECT_EQ(r.text, "in-flight turn request aborted");
  EXPECT_LT(ms(r.elapsed).count(), 1500);
  EXPECT_EQ(h.fake.requests().size(), 1u);
}

TEST(TurnCancel, CancelDuringABackoffEndsTheWaitAtOnce) {
  Harness h;
  h.fake.script(1, 1, dropped());
  // With a backoff of 10 seconds the call can return in time only if the cancel wakes it.
  TurnClient client(h.options(3, 3, 10.0));
  base::CancelToken cancel;
  std::thread canceller([&] {
    h.fake.wait_for_requests(1, 5s);
    // The request is recorded on arrival, so this pause lets the client see the drop and begin its
    // backoff. An earlier cancel would give a different text.
    std::this_thread::sleep_for(150ms);
    cancel.cancel();
  });
  Result r = run(client, &cancel);
  canceller.join();
  EXPECT_EQ(r.text, "cancelled during retry backoff");
  EXPECT_LT(ms(r.elapsed).count(), 600);
}

TEST(TurnCancel, CancelDuringARateLimitWaitEndsItAtOnce) {
  Harness h;
  base::CancelToken cancel;
  // A wait of 30 seconds, which the cancel must cut short; it is reported with the same text as a
  // backoff.
  h.fake.script(1, 1, rate_limited("30"));
  TurnClient client(h.options(3, 3, 0.0));
  std::thread canceller([&] {
    h.fake.wait_for_requests(1, 5s);
    std::this_thread::sleep_for(150ms);
    cancel.cancel();
  });
  Result r = run(client, &cancel);
  canceller.join();
  EXPECT_EQ(r.text, "cancelled during retry backoff");
  EXPECT_LT(ms(r.elapsed).count(), 600);
}

TEST(TurnCancel, CancelAfterTheAnswerEndedChangesNothing) {
  Harness h;
  h.fake.script(1, 1, ok());
  TurnClient client(h.options());
  base::CancelToken cancel;
  Result r = run(client, &cancel);
  // Fired once the call has returned, so the accepted result must stay as it is.
  cancel.cancel();
  ASSERT_EQ(r.kind, "accepted");
  EXPECT_EQ(r.turn->attempt, 1);
}

// ---- requests, headers and the client's life --------------------------------------------------------

TEST(TurnRequests, AttemptIsLoggedWithItsRequestId) {
  Harness h;
  // Spelled in small letters here and with capitals in the test of the default log; the client
  // finds it both ways.
  h.fake.script(1, 1, ok().with_header("x-request-id", "req-42"));
  h.fake.script(2, 1, ok());
  TurnClient client(h.options());
  Result first = run(client, nullptr, true, 1);
  Result second = run(client, nullptr, true, 2);
  ASSERT_EQ(first.kind, "accepted");
  EXPECT_EQ(first.turn->request_id, "req-42");
  // Without the header the id is an empty optional, and the log record shows null rather than
  // leaving the field out.
  EXPECT_FALSE(second.turn->request_id);
  auto attempts = h.log_of("turn_attempt");
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_EQ(attempts[0].level, "info");
  EXPECT_EQ(attempts[0].fields.dump(),
            R"({"session_id":"sess-1","turn_id":1,"attempt":1,"request_id":"req-42","status":200})");
  EXPECT_EQ(attempts[1].fields.dump(),
            R"({"session_id":"sess-1","turn_id":2,"attempt":1,"request_id":null,"status":200})");
}

TEST(TurnRequests, HeadersOnTheWire) {
  Harness h;
  // Set before the client is built, with the harness already there, since building the harness
  // clears these variables.
  h.env.set("ONDRELAI_API_KEY", "key-1");
  h.env.set("ONDRELAI_SOURCE", "cli");
  h.fake.script(1, 1, ok());
  h.fake.script(2, 1, ok());
  h.fake.script(3, 1, ok());
  TurnClient client(h.options());
  (void)run(client, nullptr, true, 1);
  client.set_token("tok-1");
  (void)run(client, nullptr, true, 2);
  client.set_token("tok-2");
  // Closing does not end the client's use: the next call connects again and keeps the stored
  // token.
  client.close();
  (void)run(client, nullptr, true, 3);
  auto rs = h.fake.requests();
  ASSERT_EQ(rs.size(), 3u);
  EXPECT_EQ(rs[0].path, "/ruvo-controller/v1/surety/turn");
  EXPECT_EQ(rs[0].method, "POST");
  EXPECT_EQ(rs[0].header("Accept"), "text/event-stream");
  EXPECT_EQ(rs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(rs[0].header("x-session-id"), "sess-1");
  EXPECT_EQ(rs[0].header("x-source"), "cli");
  // No token is stored yet, so the API key serves as the bearer credential until set_token
  // replaces it.
  EXPECT_EQ(rs[0].header("Authorization"), "Bearer key-1");
  EXPECT_EQ(rs[1].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(rs[2].header("Authorization"), "Bearer tok-2");  // after close: a new client, same token
}

TEST(TurnRequests, SourceHeaderIsSentEmptyWhenTheVariableIsUnset) {
  // A raw server, since the fake's HTTP library drops empty header fields.
  Env env;
  // The handler refers to this text, so it is declared before the server and outlives it.
  const std::string answer = "event: turn.done\ndata: " + done_text() + "\n\n";
  test_support::HttpTestServer server([&](const test_support::ReceivedRequest&, test_support::ServerConnection& c) {
    c.respond(200, answer, {{"Content-Type", "text/event-stream"}});
  });
  TurnClientOptions o;
  o.base_url = server.url("/v1");
  o.log = [](std::string_view, std::string_view, const Json&) {};
  TurnClient client(o);
  Result r = run(client);
  ASSERT_EQ(r.kind, "accepted") << r.text;
  auto rs = server.requests();
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].target, "/v1/surety/turn");
  // The header must be present with an empty value; an absent one would not compare equal.
  // Authorization, in contrast, is left out when there is no credential.
  EXPECT_EQ(rs[0].header("x-source"), "");
  EXPECT_FALSE(rs[0].header("Authorization"));
}

TEST(TurnRequests, DefaultLogIsOneJsonLinePerRecordOnStandardError) {
  Env env;
  FakeTurnEndpoint fake;
  fake.script(1, 1, ok().with_header("X-Request-Id", "r\xC3\xA9q"));
  TurnClientOptions o;
  o.base_url = fake.base_url();
  // No log function is set in the options, so the client uses its default one.
  TurnClient client(o);

  // Pushes out what is still buffered, so that older output does not land in the file.
  std::fflush(stderr);
  // A writable array, because mkstemp replaces the X characters in place.
  char path[] = "/tmp/turn-log-XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  // Keeps the real standard error open under another number while number 2 points to the file.
  const int saved = dup(2);
  dup2(file, 2);
  Result r = run(client);
  // Must come before the switch back, or buffered records would go to the real standard error and
  // be missing from the file.
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(file);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  // Removed before the assertions, so a failing one leaves no file behind.
  std::remove(path);

  ASSERT_EQ(r.kind, "accepted") << r.text;
  // The spaced separators match those of the event lines, but here the accented letter is escaped,
  // which keeps the log line plain ASCII.
  EXPECT_EQ(text.str(),
            "{\"level\": \"info\", \"event\": \"turn_attempt\", \"session_id\": \"sess-1\", \"turn_id\": 1, "
            "\"attempt\": 1, \"request_id\": \"r\\u00e9q\", \"status\": 200}\n");
}

struct CredentialCase {
  const char* name;
  // An empty string is stored as a token as well, which is a case apart from storing none.
  const char* token;  // nullptr: none stored
  std::vector<std::pair<const char*, const char*>> env;
  const char* authorization;  // nullptr: no header
};
void PrintTo(const CredentialCase& c, std::ostream* os) { *os << c.name; }

class Credentials : public ::testing::TestWithParam<CredentialCase> {};

TEST_P(Credentials, AuthorizationFollowsItsPrecedence) {
  const CredentialCase& c = GetParam();
  Env env;
  for (auto [n, v] : c.env) env.set(n, v);
  TurnClientOptions o;
  // The test only asks for the headers and makes no turn, so no server has to listen here.
  o.base_url = "http://127.0.0.1:9";
  TurnClient client(o);
  if (c.token) client.set_token(c.token);
  auto headers = client.headers("");
  std::vector<std::string> names;
  std::optional<std::string> auth;
  for (auto& [n, v] : headers) {
    names.push_back(n);
    if (n == "Authorization") auth = v;
  }
  // The order is part of the check. Authorization comes last and only when there is a credential;
  // the other three are there even for an empty session id.
  std::vector<std::string> expected_names = {"Accept", "x-session-id", "x-source"};
  if (c.authorization) expected_names.push_back("Authorization");
  EXPECT_EQ(names, expected_names);
  // Compared as optionals, so a header sent with an empty value would not pass for a missing one.
  EXPECT_EQ(auth, c.authorization ? std::optional<std::string>(c.authorization) : std::nullopt);
}

// The stored token comes first, then the basic credential, then the API key. An empty value counts
// as not set, so an empty token or an empty basic credential falls through to the next.
INSTANTIATE_TEST_SUITE_P(
    Precedence, Credentials,
    ::testing::Values(
        CredentialCase{"token_wins", "t", {{"ONDRELAI_BASIC_AUTH", "b64"}, {"ONDRELAI_API_KEY", "k"}}, "Bearer t"},
        CredentialCase{"basic_over_api_key", nullptr, {{"ONDRELAI_BASIC_AUTH", "b64"}, {"ONDRELAI_API_KEY", "k"}},
                       "Basic b64"},
        CredentialCase{"empty_token_falls_back", "", {{"ONDRELAI_API_KEY", "k"}}, "Bearer k"},
        CredentialCase{"empty_basic_is_unset", nullptr, {{"ONDRELAI_BASIC_AUTH", ""}, {"ONDRELAI_API_KEY", "k"}},
                       "Bearer k"},
        CredentialCase{"none", nullptr, {}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

struct BaseUrlCase {
  const char* name;
  // Empty means that the options name no address and the environment decides.
  const char* argument;
  std::vector<std::pair<const char*, const char*>> env;
  // A view is enough, since the rows refer to string literals or the constants of EnvUrls.
  std::string_view expected;
};
void PrintTo(const BaseUrlCase& c, std::ostream* os) { *os << c.name; }

class BaseUrls : public ::testing::TestWithParam<BaseUrlCase> {};

TEST_P(BaseUrls, ResolvedOnceAtConstruction) {
  const BaseUrlCase& c = GetParam();
  Env env;
  for (auto [n, v] : c.env) env.set(n, v);
  TurnClientOptions o;
  o.base_url = c.argument;
  TurnClient client(o);
  // Changed after the client was built, so the checks fail if the address is looked up again
  // later.
  env.set("ONDRELAI_BASE_URL", "http://changed-later");
  EXPECT_EQ(client.base_url(), c.expected);
  EXPECT_EQ(client.url(), std::string(c.expected) + "/surety/turn");
}

// The argument wins, then a non-empty ONDRELAI_BASE_URL, then ONDRELAI_ENV. Only the exact text
// "stage" selects the stage address; "STAGE", "dev" and an empty name all lead to production.
INSTANTIATE_TEST_SUITE_P(
    Environment, BaseUrls,
    ::testing::Values(BaseUrlCase{"nothing_set", "", {}, EnvUrls::prod},
                      BaseUrlCase{"stage", "", {{"ONDRELAI_ENV", "stage"}}, EnvUrls::stage},
                      BaseUrlCase{"stage_in_capitals", "", {{"ONDRELAI_ENV", "STAGE"}}, EnvUrls::prod},
                      BaseUrlCase{"empty_env_name", "", {{"ONDRELAI_ENV", ""}}, EnvUrls::prod},
                      BaseUrlCase{"empty_base_url_ignored", "", {{"ONDRELAI_BASE_URL", ""}, {"ONDRELAI_ENV", "stage"}},
                                  EnvUrls::stage},
                      BaseUrlCase{"base_url_variable", "", {{"ONDRELAI_BASE_URL", "http://h/x/"}}, "http://h/x/"},
                      BaseUrlCase{"other_env_name", "", {{"ONDRELAI_ENV", "dev"}}, EnvUrls::prod},
                      BaseUrlCase{"argument_wins", "http://arg",
                                  {{"ONDRELAI_BASE_URL", "http://env"}, {"ONDRELAI_ENV", "stage"}}, "http://arg"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace surety_agent
