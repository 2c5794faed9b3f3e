/*
 * Asks the controller's api_extraction step for the API specs in an objective and turns the answer
 * into ApiSpec records. extract_api_specs builds the context, makes up to two attempts and passes
 * each response through _parse_specs. A throw from the step or the parser costs one attempt, while
 * a response that parses to an empty list is taken as a final answer.
 */
#include "agent/api_extraction.hpp"

#include <google/protobuf/message.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "agent/logging_utils.hpp"
#include "agent/py_value.hpp"
#include "agent/step_client.hpp"
#include "base/pytext.hpp"

namespace agent {

namespace {

LoggerProtocol& module_logger() {
  static Logger logger("src.api_extraction");
  return logger;
}

}  // namespace

std::vector<ApiSpec> _parse_specs(const Json& response) {
  Json calls = parse_step_response(response);
  if (!calls.is_array()) return {};
  for (const Json& call : calls) {
    // The first matching call settles the result: later calls go unread, even when this one holds
    // no specs.
    if (!call.is_object() || call.value("name", Json()) != "extract_api_specs") continue;
    auto a = call.find("arguments");
    // Arguments may arrive as a map or as JSON text; missing, null and empty ones count as an
    // empty map.
    Json args = a == call.end() || !py_truthy(*a) ? Json::object() : *a;
    if (args.is_string()) args = base::pytext::loads(args.get_ref<const std::string&>());
    if (!args.is_object()) throw std::invalid_argument("extract_api_specs arguments must be a map, got: " + base::pytext::repr(args));
    auto s = args.find("specs");
    if (s == args.end() || !py_truthy(*s)) return {};
    if (!s->is_array()) throw std::invalid_argument("specs must be a list, got: " + base::pytext::repr(*s));
    std::vector<ApiSpec> specs;
    // from_dict throws on a bad item, so no partial list is returned.
    for (const Json& item : *s) specs.push_back(ApiSpec::from_dict(item));
    return specs;
  }
  return {};
}

std::vector<ApiSpec> extract_api_specs(const std::string& objective, StepClient& step_client, const Json* variables,
                                       LoggerProtocol* logger_, const base::CancelToken& token) {
  LoggerProtocol& logger = logger_ != nullptr ? *logger_ : module_logger();
  if (base::pytext::strip(objective).empty()) return {};
  std::vector<std::string> names;
  if (variables != nullptr && variables->is_object()) {
    for (const auto& [k, v] : variables->items()) names.push_back(k);
  }
  std::sort(names.begin(), names.end());  // UTF-8 byte order is code-point order
  Json context = Json::object();
  context["objective"] = objective;
  context["existing_variable_names"] = names;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    try {
      StepClient::StepOptions options;
      Json response = step_client.step("api_extraction", StepContext(context), options, token);
      std::vector<ApiSpec> specs = _parse_specs(response);
      if (!specs.empty()) {
        Json spec_names = Json::array();
        for (const auto& s : specs) spec_names.push_back(s.name);
        logger.info(percent_format("api_extraction: %d spec(s): %s", {Json(specs.size()), spec_names}));
      }
      // An empty list is returned here too, so finding no specs causes no retry.
      return specs;
    } catch (const std::exception& e) {
      // Cancellation has to be thrown as a type outside std::exception, or this handler would
      // swallow it and try again.
      logger.warning(percent_format("api_extraction attempt %d failed: %s", {Json(attempt), Json(e.what())}));
    }
  }
  logger.warning("api_extraction degraded: proceeding without API tools");
  return {};
}

}  // namespace agent
