#pragma once
// Asking the controller which API task steps an objective holds. Never fails
// a run: no steps, nothing usable and an unreachable controller all give an
// empty list (one retry first); only cancellation reaches the caller.

#include "agent/api_tools.hpp"
#include "base/concurrency.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace agent {

class LoggerProtocol;
class StepClient;

// `variables`: only the names are sent (sorted). `logger_` null: the
// module's own "src.api_extraction" logger.
std::vector<ApiSpec> extract_api_specs(const std::string& objective, StepClient& step_client,
                                       const nlohmann::ordered_json* variables, LoggerProtocol* logger_,
                                       const base::CancelToken& token);

// The specs of the first "extract_api_specs" tool call of a step answer.
// Throws for arguments or items of the wrong kind.
std::vector<ApiSpec> _parse_specs(const nlohmann::ordered_json& response);

}  // namespace agent
