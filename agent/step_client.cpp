/*
 * Sends one agent step to the controller over HTTP and turns the outcome into JSON or a typed
 * error. The constructor settles the base URL, credentials, session and source from arguments and
 * environment; step() then builds the body and headers, posts them through a shared client made on
 * first use, and decodes the answer. parse_step_response extracts the tool calls from that answer,
 * while controller_error_state maps a thrown 401 or 402 to a final result. The mutex guards only
 * the client pointer, so requests themselves run concurrently.
 */
#include "agent/step_client.hpp"

#include "agent/proto/json_form.hpp"
#include "base/env.hpp"
#include "base/http.hpp"
#include "base/pytext.hpp"
#include "base/utf8.hpp"
#include "deployment_settings.hpp"

#include <nlohmann/json.hpp>

#include <chrono>

namespace agent {
namespace {

constexpr std::string_view kStepPath = "/ruvo-alpha/step";
constexpr std::chrono::milliseconds kClientTimeout{120000};

// An empty variable counts as unset.
std::optional<std::string> env_value(std::string_view name) {
  auto v = base::env::get(name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

std::optional<std::string> non_empty(const std::optional<std::string>& v) {
  if (v && !v->empty()) return v;
  return std::nullopt;
}

// An empty argument falls through to the variable just as a missing one does.
std::optional<std::string> first_of(const std::optional<std::string>& argument, std::string_view variable) {
  if (auto v = non_empty(argument)) return v;
  return env_value(variable);
}

struct ErrorRow {
  int status;
  ResultCode result_code;
  ReasonCode reason_code;
  std::string_view prefix;
};
constexpr std::array<ErrorRow, 2> _CONTROLLER_ERROR_MAP = {{
    {401, ResultCode::CONTROLLER_AUTH, ReasonCode::CONTROLLER_AUTH, "Controller auth failed"},
    {402, ResultCode::CREDITS_EXHAUSTED, ReasonCode::CREDITS_EXHAUSTED, "Credits exhausted"},
}};

// Missing arguments become an empty map, text and bytes are parsed as JSON, and an object is
// copied as it is. Anything else, such as null, a number or a list, also yields an empty map;
// parsed text, however, may decode to a value that is not an object.
Json decode_arguments(const Json* raw) {
  if (raw == nullptr) return base::pytext::loads("{}");
  if (raw->is_string()) return base::pytext::loads(raw->get_ref<const std::string&>());
  if (raw->is_binary()) {
    const auto& bytes = raw->get_binary();
    return base::pytext::loads(std::string(bytes.begin(), bytes.end()));
  }
  if (raw->is_object()) return *raw;
  return Json::object();
}

}  // namespace

const std::map<std::string, std::string, std::less<>>& ENV_URLS() {
  static const std::map<std::string, std::string, std::less<>> urls = {
      {"prod", deployment::kControllerUrlProd},
      {"stage", deployment::kControllerUrlStage},
  };
  return urls;
}

// The base class is initialised before the members, so what() is built from message_ before it is
// moved away.
StepAPIError::StepAPIError(int status_, std::string message_)
    : std::runtime_error("Step API error " + std::to_string(status_) + ": " + message_),
      status(status_),
      message(std::move(message_)) {}

// Each constructor sets exactly one of the two pointers, so a null map_ means that message_ is
// valid.
Json StepContext::to_json() const {
  if (map_ != nullptr) return *map_;
  return proto::to_json(*message_);
}

StepClient::StepClient() : StepClient(Args{}) {}

StepClient::StepClient(Args args) : transport_(std::move(args.transport)) {
  // The environment name only picks the base URL; it is not kept.
  std::string env_name = first_of(args.env, "ONDRELAI_ENV").value_or("prod");
  if (auto url = first_of(args.base_url, "ONDRELAI_BASE_URL")) {
    base_url_ = *url;
  } else {
    // An unknown environment name falls back to the prod URL: "stage" picks the stage host, "qa"
    // the prod one.
    const auto& urls = ENV_URLS();
    auto it = urls.find(env_name);
    base_url_ = it != urls.end() ? it->second : urls.at("prod");
  }
  // A variable found now is kept for the object's lifetime; step() reads the environment again
  // only for settings still empty.
  api_key_ = first_of(args.api_key, "ONDRELAI_API_KEY");
  basic_auth_key_ = first_of(args.basic_auth_key, "ONDRELAI_BASIC_AUTH");
  session_id_ = first_of(args.session_id, "ONDRELAI_SESSION_ID").value_or("");
  source_ = env_value("ONDRELAI_SOURCE").value_or("");
}

StepClient::~StepClient() = default;

std::shared_ptr<base::http::Client> StepClient::_get_client() {
  // The lock covers the check and the creation together, so concurrent first calls end up with one
  // client.
  std::lock_guard lock(client_mutex_);
  if (!client_) {
    base::http::ClientOptions options;
    // Connecting and reading are limited separately, so a call may take longer than 120 seconds in
    // all.
    options.connect_timeout = kClientTimeout;
    options.read_timeout = kClientTimeout;
    options.follow_redirects = false;
    // Copied, not moved, so that a client made after close() uses the same transport.
    options.transport = transport_;
    client_ = std::make_shared<base::http::Client>(std::move(options));
  }
  return client_;
}

void StepClient::close() {
  // Calls in flight keep their own reference; the connections go with the last one.
  std::lock_guard lock(client_mutex_);
  client_.reset();
}

Json StepClient::step(std::string_view node, const StepContext& context, const StepOptions& options,
                      const base::CancelToken& token) {
  Json context_object = context.to_json();
  // Forwarded headers replace the client's own session, source and credentials entirely; nothing
  // is filled in from the members or environment. An empty list counts as not forwarded.
  const bool forwarded = options.auth_headers && !options.auth_headers->empty();

  std::string session;
  if (forwarded) {
    for (const auto& [name, value] : *options.auth_headers) {
      // The match is case-sensitive and the last such entry wins, as it does in put(), so body and
      // header carry the same session.
      if (name == "x-session-id") session = value;
    }
  } else {
    session = !session_id_.empty() ? session_id_ : env_value("ONDRELAI_SESSION_ID").value_or("");
  }

  Json body = Json::object();
  body["node"] = std::string(node);
  body["sub_node"] = options.sub_node;
  body["session_id"] = session;
  body["context_json"] = std::move(context_object);
  if (options.external_tools && options.external_tools->is_array() && !options.external_tools->empty()) {
    body["external_tools"] = *options.external_tools;
  } else if (options.external_tools && !options.external_tools->is_array() && !options.external_tools->is_null()) {
    // Null and an empty list are sent as []; any other kind that is not a list is refused before a
    // request is made.
    throw std::invalid_argument("external_tools must be a list");
  } else {
    body["external_tools"] = Json::array();
  }
  if (options.debug) body["debug"] = true;

  base::pytext::DumpOptions dump;
  dump.ensure_ascii = false;
  // Makes a NaN or infinity in the context or tools fail here, before anything is sent.
  dump.allow_nan = false;
  dump.item_separator = ",";
  dump.key_separator = ":";
  std::string payload = base::pytext::dumps(body, dump);

  // Built in order; a later entry under exactly the same name takes the
  // earlier one's place.
  std::vector<std::pair<std::string, std::string>> fields;
  auto put = [&fields](const std::string& name, std::string value) {
    for (auto& f : fields) {
      if (f.first == name) {
        f.second = std::move(value);
        return;
      }
    }
    fields.emplace_back(name, std::move(value));
  };
  put("Content-Type", "application/json");
  if (forwarded) {
    // A forwarded "Content-Type" overrides the JSON default set just above.
    for (const auto& [name, value] : *options.auth_headers) put(name, value);
  } else {
    auto basic = non_empty(basic_auth_key_);
    if (!basic) basic = env_value("ONDRELAI_BASIC_AUTH");
    auto bearer = non_empty(api_key_);
    if (!bearer) bearer = env_value("ONDRELAI_API_KEY");
    put("x-session-id", session);
    put("x-source", !source_.empty() ? source_ : env_value("ONDRELAI_SOURCE").value_or(""));
    // Basic takes precedence when both credentials exist, even if it comes from the environment
    // and the bearer key from the constructor.
    if (basic) {
      put("Authorization", "Basic " + *basic);
    } else if (bearer) {
      put("Authorization", "Bearer " + *bearer);
    }
  }
  if (!CLIENT_CAPS.empty()) {
    std::string caps;
    for (auto label : CLIENT_CAPS) {
      if (!caps.empty()) caps += ",";
      caps += label;
    }
    // Set after everything else; a forwarded entry of that name keeps its
    // place but takes our value.
    put("x-client-caps", std::move(caps));
  }
  base::http::Headers headers;
  for (auto& [name, value] : fields) {
    // A line break would start a header of its own; the value may be a
    // credential, so only the name is told.
    if (value.find_first_of("\r\n") != std::string::npos || value.find('\0') != std::string::npos) {
      throw std::invalid_argument("header " + name + " holds a line break or NUL");
    }
    headers.add(std::move(name), std::move(value));
  }

  base::http::Request request;
  request.method = "POST";
  request.url = base_url_ + std::string(kStepPath);
  request.headers = std::move(headers);
  request.body = std::move(payload);

  // Fetched only once body and headers have passed their checks. The local shared_ptr keeps the
  // client alive if close() runs during the send.
  auto client = _get_client();
  base::http::Response response = client->send(std::move(request), token);
  // The body becomes text as a lenient decoder reads it: a refusal page in
  // another charset still gives a message that can be written out.
  if (response.status != 200) {
    throw StepAPIError(response.status, base::utf8::to_valid(response.body, base::utf8::Surrogates::Reject));
  }

  Json answer = base::pytext::loads(response.body);
  // Only an object can hold the extra key; other JSON answers are returned unchanged. The key is
  // null when the header is absent and replaces one of the same name in the answer.
  if (answer.is_object()) {
    auto request_id = response.headers.get("x-request-id");
    answer["_request_id"] = request_id ? Json(*request_id) : Json(nullptr);
  }
  return answer;
}

Json StepClient::step(std::string_view node, const StepContext& context, const base::CancelToken& token) {
  return step(node, context, StepOptions{}, token);
}

// All or nothing: one malformed element throws and discards the calls already collected. A missing
// "tool_calls" gives an empty list, and a missing name becomes "".
Json parse_step_response(const Json& response) {
  Json calls = Json::array();
  if (!response.is_object()) throw std::invalid_argument("step answer must be an object");
  auto it = response.find("tool_calls");
  if (it == response.end()) return calls;
  if (!it->is_array()) throw std::invalid_argument("\"tool_calls\" must be a list");
  for (const auto& element : *it) {
    if (!element.is_object()) throw std::invalid_argument("a tool call must be an object");
    auto raw = element.find("arguments_json");
    Json arguments = decode_arguments(raw == element.end() ? nullptr : &*raw);
    auto name = element.find("name");
    Json call = Json::object();
    call["name"] = name == element.end() ? Json("") : *name;
    call["arguments"] = std::move(arguments);
    calls.push_back(std::move(call));
  }
  return calls;
}

Json ControllerErrorState::to_json() const {
  Json out = Json::object();
  out["error_message"] = error_message;
  out["result_code"] = value(result_code);
  out["reason_code"] = std::string(value(reason_code));
  return out;
}

std::optional<ControllerErrorState> controller_error_state(const std::exception& error) {
  const auto* step_error = dynamic_cast<const StepAPIError*>(&error);
  if (step_error == nullptr) return std::nullopt;
  for (const auto& row : _CONTROLLER_ERROR_MAP) {
    if (row.status == step_error->status) {
      // A 402 with the body "no balance" gives "Credits exhausted: no balance".
      return ControllerErrorState{std::string(row.prefix) + ": " + step_error->message, row.result_code,
                                  row.reason_code};
    }
  }
  return std::nullopt;
}

std::optional<ControllerErrorState> controller_error_state(const std::exception_ptr& error) {
  // Rethrowing a null exception_ptr is undefined behaviour, so it is ruled out first.
  if (!error) return std::nullopt;
  try {
    // Rethrowing is the way to reach the stored exception's type; one not derived from
    // std::exception ends in the catch-all and gives nullopt.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return controller_error_state(e);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace agent
