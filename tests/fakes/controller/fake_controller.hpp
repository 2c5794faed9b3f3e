#pragma once
// A loopback stand-in for the controller service, for tests: it serves the
// step API (POST <base>/ruvo-alpha/step) and the OpenAI-format chat endpoint
// (POST <base>/chat/completions) from answers the test scripts in advance,
// and records every request it receives.
//
// Answers are queued per (node, sub_node) of the step body; a request whose
// queue is empty takes the default answer, and without one it gets a 500
// that names the unscripted node, so a forgotten script fails loudly. Chat
// requests have one queue of their own.
//
// Answers can be delayed, held until the test releases them, or made to meet:
// every request that takes an answer with the same meeting point waits until
// the given number of parties have arrived, which proves that they were in
// flight at the same time. A meeting that does not fill up in time answers
// 504, so a test waiting on it fails instead of hanging.
//
// Stopping (explicitly or by the destructor) wakes every waiting request and
// drops its connection: the client sees a broken response, never an answer.

#include "tests/fakes/common/http_record.hpp"
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_fakes {

// One tool call of an answer; `arguments_json` is JSON text.
struct ToolCall {
  std::string name;
  std::string arguments_json = "{}";
};

struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};
  bool held = false;     // waits for release() before answering
  std::string meeting;   // meeting point; empty: none
  int parties = 2;
  std::chrono::milliseconds meeting_timeout{10000};

  // `body` serialised compactly, keys in their order.
  static Answer json(const nlohmann::ordered_json& body, int status = 200);
  // Any status with a text body (an error page, a non-JSON 200).
  static Answer text(int status, std::string body, std::string content_type = "text/plain");
  // A step answer: {"tool_calls":[{"name","arguments_json"}...], "usage",
  // "model_version", "credits_consumed"}.
  static Answer step(const std::vector<ToolCall>& calls, double credits_consumed = 0.0);
  // A chat completion whose first choice carries these tool calls.
  static Answer chat(const std::vector<ToolCall>& calls);
  // Never answers until released (then 503 "released") or the server stops.
  static Answer hang();

  // Modifiers return a changed copy. Order on arrival: meeting, hold, delay.
  Answer after(std::chrono::milliseconds d) const;
  Answer with_header(std::string name, std::string value) const;
  Answer until_released() const;
  Answer meet(std::string point, int parties = 2,
              std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
};

struct RecordedRequest : HttpRequestRecord {
  std::string target;  // as on the request line
  // Of a step request whose body is an object; empty otherwise.
  std::string node;
  std::string sub_node;
};

class FakeController {
 public:
  // Listens on a free port of 127.0.0.1 before returning.
  FakeController();
  ~FakeController();
  FakeController(const FakeController&) = delete;
  FakeController& operator=(const FakeController&) = delete;

  int port() const;
  // The controller base URL clients are given (ONDRELAI_BASE_URL):
  // http://127.0.0.1:<port>/ruvo-controller/v1
  std::string base_url() const;

  void script(std::string node, std::string sub_node, Answer answer);
  void set_default(Answer answer);
  void script_chat(Answer answer);
  void set_chat_default(Answer answer);
  // Scripts from a JSON list (the standalone program's script format):
  //   {"node", "sub_node"?} | {"chat": true} | {"default": true, "chat"?}
  // with one answer: "json": value | "body": text | "tool_calls": [{"name",
  // "arguments": object or text}] | "hang": true, and optional "status",
  // "content_type", "headers" {name: value}, "delay_ms", "hold", "meet",
  // "parties", "meet_timeout_ms", "credits_consumed" (with "tool_calls").
  // Throws std::invalid_argument naming the entry on a malformed one.
  void load_script(const nlohmann::ordered_json& entries);
  // Scripted answers not yet taken (defaults excluded).
  std::size_t unused_answers() const;

  // Lets every request now held answer.
  void release();

  std::vector<RecordedRequest> requests() const;
  // All requests once at least n have arrived, or what there is at the time-out.
  std::vector<RecordedRequest> wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;

  // Idempotent; returns once the listener and every handler have finished.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace test_fakes
