#pragma once
// The turn client: posts one model turn (the whole conversation) to the
// controller's turn endpoint, POST <base>/surety/turn, and reads the
// server-sent-event answer into stream events and an accepted turn.
//
// One turn may take several requests. A failure scoped to one attempt (a
// dropped or stalled stream, a 5xx, a malformed or missing terminal frame, a
// retryable "turn.error") is retried after a doubling back-off, up to
// `max_attempts` attempts; a 429 waits its Retry-After (at most 60 s) on a
// budget of its own. Everything else the controller refuses is a TurnAPIError
// at once.
//
// Cancellation is the run's CancelToken. It ends a back-off at once, and it
// aborts a request in flight from whatever thread fires it: the HTTP layer
// wakes the blocked read and drops the connection, so the call returns within
// milliseconds instead of waiting for the next byte.

#include "base/concurrency.hpp"
#include "surety_agent/conversation.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base::http {
class Client;
class Transport;
class Stream;
}  // namespace base::http

namespace surety_agent {

// Controller base URLs per environment name (ONDRELAI_ENV); any other name is "prod".
struct EnvUrls {
  static const std::string_view prod;
  static const std::string_view stage;
};

inline constexpr std::size_t MAX_FRAME_BYTES = 1048576;
inline constexpr double MAX_RETRY_AFTER = 60.0;

// ---- errors ------------------------------------------------------------------------

// Base of everything the turn client raises to the loop. `cause()` is the
// failure it replaces, when there is one.
class TurnClientError : public std::runtime_error {
 public:
  explicit TurnClientError(const std::string& text, std::exception_ptr cause = nullptr)
      : std::runtime_error(text), cause_(std::move(cause)) {}
  const std::exception_ptr& cause() const { return cause_; }

 private:
  std::exception_ptr cause_;
};

// A rejection that is not retried. `status` is the HTTP status when it came
// from the status line, none when it came from a "turn.error" frame.
class TurnAPIError : public TurnClientError {
 public:
  TurnAPIError(std::string code, std::string message, std::optional<int> status = std::nullopt);
  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  std::optional<int> status() const { return status_; }

 private:
  std::string code_;
  std::string message_;
  std::optional<int> status_;
};

class BindingMismatchError : public TurnAPIError {
 public:
  using TurnAPIError::TurnAPIError;
};
class ConversationTooLargeError : public TurnAPIError {
 public:
  using TurnAPIError::TurnAPIError;
};
class CreditDeniedError : public TurnAPIError {
 public:
  using TurnAPIError::TurnAPIError;
};
class AuthExpiredError : public TurnAPIError {
 public:
  using TurnAPIError::TurnAPIError;
};

class TurnCancelledError : public TurnClientError {
 public:
  using TurnClientError::TurnClientError;
};

class TurnExhaustedError : public TurnClientError {
 public:
  using TurnClientError::TurnClientError;
};

// The two signals scoped to one attempt. They never reach the loop: the client
// retries after them or replaces them by TurnExhaustedError or
// TurnCancelledError, which keep them as their cause.
class RetryableFailure : public std::runtime_error {
 public:
  explicit RetryableFailure(std::string code, std::string message = {});
  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  std::string code_;
  std::string message_;
};

class RateLimited : public std::runtime_error {
 public:
  explicit RateLimited(double retry_after);
  double retry_after() const { return retry_after_; }

 private:
  double retry_after_;
};

// ---- records -------------------------------------------------------------------------

struct AcceptedTurn {
  AssistantTurnItem assistant_item;
  Binding binding;
  Usage usage;
  std::int64_t attempt = 0;
  std::optional<std::string> request_id;  // the answer's X-Request-Id
};

// Stream callback: the normalised event name ("reasoning_delta",
// "reasoning_done", "text_delta", "tool_start"), the attempt number and the
// frame's payload object. Called on the calling thread before the next line
// is read; what it throws ends the call unchanged.
using OnEvent = std::function<void(std::string_view name, std::int64_t attempt, const Json& payload)>;

// Where the client's log records go: level ("info", "warning"), event name and
// the record's fields in order. The default writes one JSON line to standard
// error ({"level", "event", then the fields}, non-ASCII escaped).
using TurnLogSink = std::function<void(std::string_view level, std::string_view event, const Json& fields)>;

struct TurnClientOptions {
  // Empty: ONDRELAI_BASE_URL when set and non-empty, else the EnvUrls entry
  // that ONDRELAI_ENV names. Read once, at construction.
  std::string base_url;
  std::string suffix = "/surety/turn";
  // Null: libcurl over the network.
  std::shared_ptr<base::http::Transport> transport;
  double read_timeout = 60.0;  // the longest silence between bytes of an answer, seconds
  int max_attempts = 3;
  int max_rate_limit_waits = 3;
  double backoff_base = 0.5;
  TurnLogSink log;  // null: JSON lines on standard error
};

// The named arguments of one turn.
struct TurnCall {
  std::int64_t turn_id = 0;
  std::string session_id;
  // The body's wire text, made once per turn (Conversation::wire_text()) and
  // sent unchanged by every attempt.
  std::string_view conversation;
  OnEvent on_event;                          // may be empty
  const base::CancelToken* cancel = nullptr;  // the run's cancellation; may be null
};

class TurnClient {
 public:
  explicit TurnClient(TurnClientOptions options = {});
  ~TurnClient();
  TurnClient(const TurnClient&) = delete;
  TurnClient& operator=(const TurnClient&) = delete;

  // Overrides the environment credentials from the next request on.
  void set_token(std::string token);
  // Drops the HTTP client; the next request makes a new one.
  void close();

  // Throws TurnCancelledError, TurnExhaustedError or TurnAPIError (or a
  // subclass); anything the callback throws passes unchanged.
  AcceptedTurn call_turn(const TurnCall& call);

  const std::string& base_url() const { return base_url_; }
  const std::string& url() const { return url_; }

  // The request headers of one attempt, in order; the environment is read now.
  std::vector<std::pair<std::string, std::string>> headers(std::string_view session_id) const;

 private:
  AcceptedTurn attempt(const TurnCall& call, std::string body, std::int64_t attempt);
  base::http::Client& get_client();
  void wait(double seconds, const base::CancelToken* cancel) const;
  [[noreturn]] void raise_for_status(int status, const std::optional<std::string>& retry_after,
                                     const std::string& body) const;
  std::string safe_error_message(int status, const std::string& body) const;
  AcceptedTurn consume_stream(base::http::Stream& stream, std::int64_t turn_id, std::int64_t attempt,
                              const OnEvent& on_event, const base::CancelToken* cancel) const;
  void log(std::string_view level, std::string_view event, const Json& fields) const;

  TurnClientOptions options_;
  std::string base_url_;
  std::string url_;
  std::unique_ptr<base::http::Client> client_;
  std::optional<std::string> token_;
};

}  // namespace surety_agent
