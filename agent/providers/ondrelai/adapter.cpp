/*
 * Sends a conversation to the chat-completions endpoint and turns the reply's tool calls into
 * {"name", "arguments"} records. Settings are resolved while the base class is constructed, before
 * BaseProvider::make asks for the client; the client copies the URL and key, so later changes to
 * those in config do not reach it. chat_with_tools builds body and headers, sends them with
 * retries under one deadline, then reads two reply headers before the body. Those headers set the
 * prompt format and coordinate scale that the getters report. The mutex guards them together with
 * role and source, and is free while a request runs.
 */
#include "agent/providers/ondrelai/adapter.hpp"

#include "agent/logging_utils.hpp"
#include "agent/providers/registry.hpp"
#include "agent/py_value.hpp"
#include "base/env.hpp"
#include "base/http.hpp"
#include "base/pytext.hpp"
#include "deployment_settings.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>

namespace agent::providers {
namespace {

// Counts the tries after the first, so one call sends at most three requests.
constexpr int kMaxRetries = 2;

std::string env_or_empty(std::string_view name) { return base::env::get(name).value_or(""); }

// An unset value and a blank one count the same, so either lets the next source of a setting take
// over.
bool empty(const std::optional<std::string>& v) { return !v || v->empty(); }

Logger& adapter_log() {
  static Logger log("src.providers.ondrelai.adapter");
  return log;
}

// The chat-completions client: one per provider, reused by every call. Paths
// join the base URL as the OpenAI client joins them: one slash between.
struct ChatClient {
  std::string base_url;
  std::string api_key;
  double timeout = 30.0;
  base::http::Client http;

  ChatClient(std::string base_url_, std::string api_key_, double timeout_, base::http::ClientOptions options)
      : base_url(std::move(base_url_)), api_key(std::move(api_key_)), timeout(timeout_), http(std::move(options)) {}
};

// A non-2xx answer that survived the retries.
class ChatAPIError : public std::runtime_error {
 public:
  ChatAPIError(int status_, const std::string& body)
      : std::runtime_error("Error code: " + std::to_string(status_) + " - " + body), status(status_) {}
  int status;
};

// Timeout, conflict, rate limit and server errors get another try; others, such as 401 or 404,
// fail at once.
bool retryable(int status) { return status == 408 || status == 409 || status == 429 || status >= 500; }

// Fills blank settings by precedence. The URL comes from the given base_url, then
// ONDRELAI_BASE_URL, then the table entry for config.env, ONDRELAI_ENV or "prod"; a name that the
// table lacks gets the production URL. When no key or Basic credential is found, api_key stays
// empty and requests go out without an Authorization header.
ProviderConfig resolved(ProviderConfig config) {
  if (empty(config.base_url)) {
    auto url = base::env::get("ONDRELAI_BASE_URL");
    config.base_url = url;
  }
  if (empty(config.base_url)) {
    std::string env_name = !config.env.empty() ? config.env : base::env::get("ONDRELAI_ENV").value_or("prod");
    const auto& urls = OndrelaiProvider::_ENV_URLS();
    auto it = urls.find(env_name);
    config.base_url = it != urls.end() ? it->second : OndrelaiProvider::DEFAULT_BASE_URL();
  }
  if (config.api_key.empty()) config.api_key = env_or_empty("ONDRELAI_API_KEY");
  if (config.api_key.empty()) {
    std::string basic = !config.basic_auth_key.empty() ? config.basic_auth_key : env_or_empty("ONDRELAI_BASIC_AUTH");
    // A placeholder for the client only: every request carries the Basic header instead.
    if (!basic.empty()) config.api_key = "basic-auth";
  }
  return config;
}

// `text` stays JSON, so content that is not a string goes into the text part unchanged.
Json image_message(const Json& text, const std::string& url) {
  Json text_part = Json::object();
  text_part["type"] = "text";
  text_part["text"] = text;
  Json image_part = Json::object();
  image_part["type"] = "image_url";
  image_part["image_url"] = Json::object({{"url", url}});
  Json message = Json::object();
  message["role"] = "user";
  message["content"] = Json::array({std::move(text_part), std::move(image_part)});
  return message;
}

}  // namespace

const std::map<std::string, std::string, std::less<>>& OndrelaiProvider::_ENV_URLS() {
  static const std::map<std::string, std::string, std::less<>> urls = {
      {"prod", deployment::kControllerUrlProd},
      {"stage", deployment::kControllerUrlStage},
  };
  return urls;
}

std::string OndrelaiProvider::DEFAULT_BASE_URL() { return _ENV_URLS().at("prod"); }

// The base class gets the resolved record, but the Basic credential is taken from the original
// config_ or the environment. It must be kept apart, because config.api_key may hold just the
// placeholder.
OndrelaiProvider::OndrelaiProvider(const std::string& model_, const ProviderConfig& config_)
    : BaseProvider(model_, resolved(config_)) {
  _basic_auth_key = !config.basic_auth_key.empty() ? config.basic_auth_key : env_or_empty("ONDRELAI_BASIC_AUTH");
  _source = env_or_empty("ONDRELAI_SOURCE");
}

std::shared_ptr<OndrelaiProvider> OndrelaiProvider::create(const std::string& model, const ProviderConfig& config) {
  // The constructor is protected and BaseProvider is the friend that may call it, so the object
  // has to come from make. release() then passes sole ownership to the shared_ptr.
  return std::shared_ptr<OndrelaiProvider>(BaseProvider::make<OndrelaiProvider>(model, config).release());
}

std::shared_ptr<void> OndrelaiProvider::_create_client() {
  base::http::ClientOptions options;
  // Seconds become whole milliseconds: 30.0 gives 30000. The limit applies to connecting and to
  // reading separately; chat_with_tools sets the one that spans a whole call.
  auto limit = std::chrono::milliseconds(static_cast<long long>(config.timeout * 1000.0));
  options.connect_timeout = limit;
  options.read_timeout = limit;
  // The shared_ptr<void> still destroys a ChatClient properly, since the deleter was fixed here.
  // chat_with_tools casts back to this exact type, so the two must change together.
  return std::make_shared<ChatClient>(config.base_url.value_or(""), config.api_key, config.timeout, std::move(options));
}

// Returns a copy made under the lock, because an overlapping call may replace the string.
std::string OndrelaiProvider::prompt_format() const {
  std::lock_guard lock(mutex_);
  return _last_prompt_format;
}

// Empty before the first successful reply and after one whose scale header is missing, empty or
// "none".
std::optional<long long> OndrelaiProvider::coordinate_scale_factor() const {
  std::lock_guard lock(mutex_);
  return _last_coordinate_scale;
}

// Takes effect for calls that start later; a running call keeps the role it has copied.
void OndrelaiProvider::set_role(std::string role) {
  std::lock_guard lock(mutex_);
  _role = std::move(role);
}

void OndrelaiProvider::set_source(std::string source) {
  std::lock_guard lock(mutex_);
  _source = std::move(source);
}

std::string OndrelaiProvider::role() const {
  std::lock_guard lock(mutex_);
  return _role;
}

std::string OndrelaiProvider::source() const {
  std::lock_guard lock(mutex_);
  return _source;
}

Json OndrelaiProvider::_format_vision_message(std::string_view content, const VisionInput& vision_input) const {
  return image_message(Json(std::string(content)),
                       "data:" + vision_input.mime_type + ";base64," + vision_input.image_b64);
}

Json OndrelaiProvider::chat_with_tools(const Json& messages, const Json& tools, std::string_view image_b64,
                                       const std::optional<std::string>& system_prompt,
                                       const base::CancelToken& token) {
  const std::string session = env_or_empty("ONDRELAI_SESSION_ID");
  // Role and source are copied once, so the headers and log lines of one call agree even if a
  // setter runs meanwhile.
  const std::string role = this->role();
  const std::string source = this->source();

  Json built = Json::array();
  if (system_prompt && !system_prompt->empty()) built.push_back(Json::object({{"role", "system"}, {"content", *system_prompt}}));
  for (const auto& message : messages) {
    // An image is attached only to a user message with a truthy `include_image`, and only when
    // there is image data. Otherwise the message goes through _format_text_message, which drops
    // the flag. Several flagged messages each carry the same image.
    bool with_image = message.is_object() && message.value("role", Json()) == Json("user") &&
                      message.contains("include_image") && py_truthy(message.at("include_image")) &&
                      !image_b64.empty();
    if (with_image) {
      // Missing content becomes an empty text part here, whereas in the text branch it throws
      // std::out_of_range.
      Json text = message.contains("content") ? message.at("content") : Json("");
      built.push_back(image_message(text, "data:image/png;base64," + std::string(image_b64)));
    } else {
      built.push_back(_format_text_message(message));
    }
  }

  // These names serve the log line alone; a tool shown as "?" is still sent unchanged in the body.
  Json tool_names = Json::array();
  for (const auto& tool : tools) {
    const Json* function = tool.is_object() && tool.contains("function") ? &tool.at("function") : nullptr;
    if (function && function->is_object() && function->contains("name")) {
      tool_names.push_back(function->at("name"));
    } else {
      tool_names.push_back("?");
    }
  }
  adapter_log().info("chat_with_tools start | model=%s role=%s tools=%s base_url=%s", model, role,
                     base::pytext::repr(tool_names), config.base_url.value_or(""));

  Json body = Json::object();
  body["model"] = model;
  body["messages"] = std::move(built);
  body["max_tokens"] = config.max_tokens;
  body["temperature"] = config.temperature;
  body["tools"] = tools;
  body["tool_choice"] = "auto";
  base::pytext::DumpOptions dump;
  dump.ensure_ascii = false;
  dump.allow_nan = false;
  dump.item_separator = ",";
  dump.key_separator = ":";
  // Serialised once before the loop, so each attempt posts the same text.
  const std::string payload = base::pytext::dumps(body, dump);

  auto chat = std::static_pointer_cast<ChatClient>(client);
  base::http::Headers headers;
  headers.add("Content-Type", "application/json");
  headers.add("Accept", "application/json");
  // Basic must be tested first: with only a Basic credential configured, api_key holds the
  // placeholder, which would otherwise go out as a Bearer token.
  if (!_basic_auth_key.empty()) {
    headers.add("Authorization", "Basic " + _basic_auth_key);
  } else if (!chat->api_key.empty()) {
    headers.add("Authorization", "Bearer " + chat->api_key);
  }
  headers.add("x-model-role", role);
  headers.add("x-session-id", session);
  headers.add("x-source", source);
  for (const auto& f : headers) {
    // A line break would start a header of its own; only the name is told,
    // since the value may be a credential.
    if (f.value.find_first_of("\r\n") != std::string::npos || f.value.find('\0') != std::string::npos) {
      throw std::invalid_argument("header " + f.name + " holds a line break or NUL");
    }
  }

  // One deadline spans all attempts and the pauses between them, so retries cannot stretch a call
  // to several timeouts.
  base::CancelToken deadline =
      token.child_with_timeout(std::chrono::milliseconds(static_cast<long long>(config.timeout * 1000.0)));
  // Tells this call's own expiry from a cancellation by the caller. If both have happened, the
  // caller's wins and the exception is passed on.
  auto timed_out = [&] { return deadline.deadline_passed() && !token.cancelled(); };
  try {
    base::http::Response response;
    for (int attempt = 0;; ++attempt) {
      base::http::Request request;
      request.method = "POST";
      request.url = chat->base_url + (chat->base_url.ends_with('/') ? "" : "/") + "chat/completions";
      // Headers and payload are copied, not moved, because the request is consumed by send and a
      // retry needs them again.
      request.headers = headers;
      request.body = payload;
      try {
        response = chat->http.send(std::move(request), deadline);
      } catch (const base::http::HttpError&) {
        if (attempt >= kMaxRetries) throw;
        // The pause doubles: 500 << 0 is 500 ms after the first failure, 500 << 1 is 1000 ms after
        // the second. The third failure throws without a pause.
        base::sleep_for(std::chrono::milliseconds(500 << attempt), deadline);
        // Skips the status checks, since `response` may still hold the answer of an earlier
        // attempt.
        continue;
      }
      if (response.status >= 200 && response.status < 300) break;
      if (!retryable(response.status) || attempt >= kMaxRetries) throw ChatAPIError(response.status, response.body);
      base::sleep_for(std::chrono::milliseconds(500 << attempt), deadline);
    }

    {
      // Runs before the body is parsed, so a 2xx reply with an unreadable body still updates these
      // fields. A reply without a scale clears the old one, but a reply without a format keeps it.
      // A scale of "1000" is stored as 1000; one that is no integer throws and leaves both fields
      // as they were.
      std::lock_guard lock(mutex_);
      auto scale = response.headers.get("x-coordinate-scale");
      if (scale && !scale->empty() && *scale != "none") {
        auto parsed = base::pytext::parse_int(*scale);
        if (!parsed) {
          throw std::invalid_argument("invalid literal for int() with base 10: " + base::pytext::repr_str(*scale));
        }
        _last_coordinate_scale = *parsed;
      } else {
        _last_coordinate_scale.reset();
      }
      auto format = response.headers.get("x-prompt-format");
      if (format && !format->empty()) _last_prompt_format = *format;
    }

    Json completion = base::pytext::loads(response.body);
    const Json& choices = completion.at("choices");
    if (!choices.is_array() || choices.empty()) throw std::invalid_argument("chat completion without choices");
    const Json& message = choices.at(0).at("message");
    Json result = Json::array();
    auto calls = message.find("tool_calls");
    // Missing or null tool_calls give an empty list; a call that lacks its function, name or
    // arguments throws.
    if (calls != message.end() && calls->is_array()) {
      for (const auto& call : *calls) {
        const Json& function = call.at("function");
        Json record = Json::object();
        record["name"] = function.at("name");
        record["arguments"] = function.at("arguments");
        result.push_back(std::move(record));
      }
    }
    adapter_log().info("chat_with_tools done | model=%s role=%s tool_calls=%d", model, role,
                       static_cast<long long>(result.size()));
    return result;
  } catch (const base::Cancelled&) {
    if (!timed_out()) throw;
  } catch (const base::TimeoutError& e) {
    if (!timed_out()) {
      adapter_log().error("chat_with_tools error | model=%s role=%s", model, role);
      adapter_log().error(std::string(e.what()));
      throw;
    }
  } catch (const std::exception& e) {
    adapter_log().error("chat_with_tools error | model=%s role=%s", model, role);
    adapter_log().error(std::string(e.what()));
    throw;
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", config.timeout);
  adapter_log().warning("Ondrelai request timed out (role=%s, timeout=%ss)", role, std::string(seconds));
  // The same value as a reply without tool calls; the warning in the log is what sets a timeout
  // apart.
  return Json::array();
}

void register_ondrelai_provider() {
  // The first parentheses pick the type, the second store the factory. Each run of the factory
  // builds a new provider with its own client.
  register_provider(ProviderType::ONDRELAI)([](const std::string& model, const ProviderConfig& config) {
    return std::static_pointer_cast<BaseProvider>(OndrelaiProvider::create(model, config));
  });
}

}  // namespace agent::providers
