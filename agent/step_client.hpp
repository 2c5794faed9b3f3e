#pragma once
// The agent's one gateway to the controller's step API. Every model-backed
// decision is one POST of {"node", "sub_node", "session_id", "context_json",
// "external_tools"[, "debug"]} to <base_url>/ruvo-alpha/step; the controller
// holds the prompts and answers with tool calls.
//
// Settings that the constructor leaves empty are looked up again in the
// environment on every call, so credentials exported after start-up count.
// One HTTP client per StepClient, made on first use and shared by every call
// (the graph's concurrent nodes call through one client at the same time).

#include "agent/result_codes.hpp"
#include "base/concurrency.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace google::protobuf {
class Message;
}
namespace base::http {
class Client;
class Transport;
}  // namespace base::http

namespace agent {

using Json = nlohmann::ordered_json;

// Environment name to controller base URL; the hosts are build settings.
const std::map<std::string, std::string, std::less<>>& ENV_URLS();
// Capability labels announced in "x-client-caps", in order.
inline constexpr std::array<std::string_view, 1> CLIENT_CAPS = {"self-label"};

// Any answer of the step API but a 200.
class StepAPIError : public std::runtime_error {
 public:
  StepAPIError(int status, std::string message);
  int status;
  std::string message;  // the answer body as text
};

// What a step carries as its context: a wire-schema message (sent in its
// JSON form) or a plain map (sent unchanged). A view for the length of one
// call: it refers to the caller's value.
class StepContext {
 public:
  StepContext(const google::protobuf::Message& message) : message_(&message) {}
  StepContext(const Json& map) : map_(&map) {}

  Json to_json() const;

 private:
  const google::protobuf::Message* message_ = nullptr;
  const Json* map_ = nullptr;
};

// Header name and value, in the caller's order.
using AuthHeaders = std::vector<std::pair<std::string, std::string>>;

class StepClient {
 public:
  // Each setting: the argument when non-empty, then its ONDRELAI_* variable,
  // then the default (see the resolution in the constructor).
  struct Args {
    std::optional<std::string> base_url{};
    std::optional<std::string> api_key{};
    std::optional<std::string> basic_auth_key{};
    std::optional<std::string> session_id{};
    std::optional<std::string> env{};
    // Tests script answers through this; null: libcurl.
    std::shared_ptr<base::http::Transport> transport{};
  };

  StepClient();
  explicit StepClient(Args args);
  ~StepClient();
  StepClient(const StepClient&) = delete;
  StepClient& operator=(const StepClient&) = delete;

  struct StepOptions {
    const Json* external_tools = nullptr;  // a list; null or empty: []
    std::string sub_node{};
    bool debug = true;
    std::optional<AuthHeaders> auth_headers{};  // a host forwarding each request's own credentials
  };

  // One step call: the decoded answer, with "_request_id" added when it is an
  // object. Throws StepAPIError for any status but 200; transport errors,
  // base::TimeoutError and base::Cancelled (the token) pass through, as does
  // the decoding error of an answer that is not JSON. A body that has no
  // compact JSON form (a non-finite number) throws std::invalid_argument
  // before anything is sent.
  Json step(std::string_view node, const StepContext& context, const StepOptions& options,
            const base::CancelToken& token);
  Json step(std::string_view node, const StepContext& context, const base::CancelToken& token);

  // Releases the HTTP client and its connections; a later step makes a new one.
  void close();

  const std::string& base_url() const { return base_url_; }
  const std::optional<std::string>& api_key() const { return api_key_; }
  const std::optional<std::string>& basic_auth_key() const { return basic_auth_key_; }
  const std::string& session_id() const { return session_id_; }
  const std::string& source() const { return source_; }

 private:
  std::shared_ptr<base::http::Client> _get_client();

  std::string base_url_;
  std::optional<std::string> api_key_;
  std::optional<std::string> basic_auth_key_;
  std::string session_id_;
  std::string source_;
  std::shared_ptr<base::http::Transport> transport_;

  std::mutex client_mutex_;
  std::shared_ptr<base::http::Client> client_;
};

// The answer's tool calls as [{"name", "arguments"}], arguments decoded.
// Throws std::invalid_argument on a "tool_calls" that is not a list, an
// element that is not an object or arguments text that is not JSON.
Json parse_step_response(const Json& response);

// The terminal state of a call the controller refused for authorisation (401)
// or credits (402). The caller adds the agent status itself.
struct ControllerErrorState {
  std::string error_message;
  ResultCode result_code;
  ReasonCode reason_code;

  // {"error_message", "result_code" (its integer), "reason_code" (its text)}.
  Json to_json() const;
  bool operator==(const ControllerErrorState&) const = default;
};

// None for anything but a StepAPIError with status 401 or 402.
std::optional<ControllerErrorState> controller_error_state(const std::exception& error);
std::optional<ControllerErrorState> controller_error_state(const std::exception_ptr& error);

}  // namespace agent
