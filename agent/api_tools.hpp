#pragma once
// API task steps: the spec record, the one rule that turns an API name into
// its key form, and the single always-offered tool through which the model
// asks the host to perform the current API step.

#include "agent/json_box.hpp"
#include "agent/tool_dispatcher_protocol.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace agent {

inline constexpr std::string_view EXECUTE_API_TOOL = "execute_api";

// Key form of an API name: every character outside [a-zA-Z0-9_] becomes one
// underscore, then leading and trailing underscores go. A false-like value
// is the empty text; anything else is taken in its text form.
std::string canonical_api_name(const nlohmann::ordered_json& raw);
std::string canonical_api_name(std::string_view raw);
std::string canonical_api_name(const std::string& raw);
std::string canonical_api_name(const char* raw);

struct ApiSpec {
  std::string name;
  std::string source_fragment;
  std::string output_variable;
  JsonBox request = JsonBox::object();
  std::string id{};
  JsonBox extra = JsonBox::object();

  // From the controller's JSON form; a value that is not a map throws
  // std::invalid_argument.
  static ApiSpec from_dict(const nlohmann::ordered_json& d);

  friend bool operator==(const ApiSpec&, const ApiSpec&) = default;
};

// A new schema on every call; its texts carry nothing of any spec.
ExternalToolSchema build_execute_api_schema();

}  // namespace agent
