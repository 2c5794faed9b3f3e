#pragma once
// The bifurcate mode: split the objective into flows and report the split,
// without a browser, a runner session, a step logger or a control-input
// reader. Exactly two events: `bifurcation_result` and `run_end` on success,
// `error` and `run_end` on every failure.

#include <nlohmann/json_fwd.hpp>

#include "ruvo_runner/cli/harness.hpp"

namespace ruvo_runner::cli {

// Returns {"success": true}, or {"success": false, "reason": <the run_end reason>}.
nlohmann::ordered_json run_harness_bifurcate(const nlohmann::ordered_json& config, const ModeContext& ctx);

}  // namespace ruvo_runner::cli
