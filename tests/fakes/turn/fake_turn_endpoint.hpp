#pragma once
// A loopback stand-in for the controller's turn endpoint, for tests:
// POST <base>/surety/turn answered with scripted server-sent-event streams.
//
// Answers are queued per (turn_id, attempt) of the request body; a request
// with nothing queued takes the default responder, and without one gets a
// 400 {"code": "fake_unscripted", ...}, which the turn client does not retry,
// so a forgotten script fails at once and names the turn.
//
// An answer is a status with headers and a body written piece by piece: each
// piece may wait before it is written (stalls past a read time-out included),
// and after the last piece the stream ends cleanly, is dropped abruptly, or is
// held open, silent, until the client shuts its socket (or the server stops).
// Every request is recorded, with the moment the client was seen closing a
// held stream.
//
// Usage:
//   test_fakes::FakeTurnEndpoint fake;
//   fake.script(1, 1, test_fakes::TurnAnswer::stream({
//       test_fakes::sse_event("text.delta", R"({"text":"hi"})"),
//       test_fakes::turn_done({.tool_calls = {{"c1", "finalize_proposal", "{}"}}})}));
//   surety_agent::TurnClientOptions options;
//   options.base_url = fake.base_url();    // or ONDRELAI_BASE_URL=<fake.base_url()> for a child process
//
// A "turn.done" piece takes its turn_id and attempt from the request it
// answers, so fake.set_default([](const TurnRequestRecord&) { ... }) can serve
// a whole session of turns with one responder.

#include "tests/fakes/common/http_record.hpp"
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_fakes {

struct TurnRequestRecord;

// One tool call of a scripted turn; `arguments_json` is the JSON text of an object.
struct FakeToolCall {
  std::string id;
  std::string name;
  std::string arguments_json = "{}";
};

// The content of a "turn.done" frame. Unset turn_id / attempt are taken from
// the request being answered, so one script fits whatever turn it answers.
struct DoneFrame {
  std::vector<FakeToolCall> tool_calls;
  std::string outcome = "complete";
  std::string provider_state = R"({"fake": "state"})";  // JSON text, sent as a string
  std::optional<std::string> summary_text;
  std::optional<int> turn_id;
  std::optional<int> attempt;
  // JSON texts of the binding and usage objects.
  std::string binding_json = R"({"provider":"fake","model_snapshot":"fake-1","template_version":"v1",)"
                             R"("template_digest":"d1","inference_profile_digest":"p1"})";
  std::string usage_json = R"({"input_tokens":10,"output_tokens":5,"credits":0.25})";
};

// Wire text of one frame: "event: <event>\ndata: <data>\n\n" (no event line
// when `event` is empty; a multi-line `data` becomes one data line per line).
std::string sse_event(std::string_view event, std::string_view data);
// A "turn.error" frame.
std::string turn_error(std::string_view code, std::string_view message, bool retryable = false);
// The payload text of a "turn.done" frame for the given request values.
std::string done_payload(const DoneFrame& done, int turn_id, int attempt);

// One piece of a streamed body: after `delay`, `bytes` are written as they
// are (they may cut a line anywhere); a piece with `done` set writes that
// "turn.done" frame instead, rendered for the request being answered.
struct TurnChunk {
  TurnChunk() = default;
  // Implicit, so that frame texts can be listed as pieces directly.
  TurnChunk(std::string bytes, std::chrono::milliseconds delay = std::chrono::milliseconds(0))
      : bytes(std::move(bytes)), delay(delay) {}
  TurnChunk(const char* bytes) : bytes(bytes) {}

  std::string bytes;
  std::chrono::milliseconds delay{0};
  std::shared_ptr<const DoneFrame> done;
};

TurnChunk turn_done(DoneFrame done = {}, std::chrono::milliseconds delay = std::chrono::milliseconds(0));

struct TurnAnswer {
  enum class End {
    finish,  // the body ends cleanly
    drop,    // the connection is shut down mid-body
    hold,    // nothing more is written until the client shuts its socket
  };

  int status = 200;
  std::string content_type = "text/event-stream";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds head_delay{0};  // silence before the status line
  std::vector<TurnChunk> chunks;
  End end = End::finish;

  // A 200 event stream of these pieces (each written at once unless it has a delay).
  static TurnAnswer stream(std::vector<TurnChunk> chunks);
  // A complete non-streamed answer, e.g. 429, a 503 with an HTML page, a 401 JSON error.
  static TurnAnswer status_answer(int status, std::string body, std::string content_type = "application/json");

  // Modifiers return a changed copy.
  TurnAnswer then(std::string bytes, std::chrono::milliseconds delay = std::chrono::milliseconds(0)) const;
  TurnAnswer then_drop() const;
  TurnAnswer then_hold() const;
  TurnAnswer with_header(std::string name, std::string value) const;
  TurnAnswer after(std::chrono::milliseconds head_delay) const;
};

struct TurnRequestRecord : HttpRequestRecord {
  int turn_id = 0;  // 0 when the body has none
  int attempt = 0;
  // When a held stream saw the client close its end.
  std::optional<std::chrono::steady_clock::time_point> client_closed;
};

class FakeTurnEndpoint {
 public:
  using Responder = std::function<TurnAnswer(const TurnRequestRecord&)>;

  // Listens on a free port of 127.0.0.1 before returning.
  FakeTurnEndpoint();
  ~FakeTurnEndpoint();
  FakeTurnEndpoint(const FakeTurnEndpoint&) = delete;
  FakeTurnEndpoint& operator=(const FakeTurnEndpoint&) = delete;

  int port() const;
  // http://127.0.0.1:<port>/ruvo-controller/v1 ; the endpoint is this plus "/surety/turn".
  std::string base_url() const;

  // Queues an answer for the request with this turn_id and attempt (first in, first out).
  void script(int turn_id, int attempt, TurnAnswer answer);
  // Answers every request that has nothing queued.
  void set_default(Responder responder);
  std::size_t unused_answers() const;

  std::vector<TurnRequestRecord> requests() const;
  // All requests once at least n have arrived, or what there is at the time-out.
  std::vector<TurnRequestRecord> wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;
  // Waits until the client has closed a held stream of request `index`; the moment, or nullopt.
  std::optional<std::chrono::steady_clock::time_point> wait_for_client_close(std::size_t index,
                                                                             std::chrono::milliseconds timeout) const;

  // Idempotent; wakes every waiting answer, drops its connection and returns
  // once the listener has finished.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace test_fakes
