/*
 * Splits one objective into flows and reports the outcome as events, checking the credentials and
 * the objective before any model or client is built. A failed check or a failed split goes through
 * one helper, which emits the closing events and builds the returned object, so both carry the
 * same reason.
 */
#include "ruvo_runner/cli/harness_bifurcate.hpp"

#include <google/protobuf/message.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "agent/bifurcation.hpp"
#include "agent/models/reasoning.hpp"
#include "agent/step_client.hpp"
#include "base/pytext.hpp"
#include "ruvo_runner/cli/run_config.hpp"
#include "ruvo_runner/cli/stream_emitter.hpp"

namespace ruvo_runner::cli {

namespace {


Json failure(const StreamEmitter& emitter, const std::string& message, const std::string& reason, double duration) {
  emitter.emit("error", {{"message", message}});
  emitter.emit("run_end", {{"status", "failed"}, {"reason", reason}, {"duration", duration}});
  return Json{{"success", false}, {"reason", reason}};
}

// With "model" set to null, "" or 0 the fallback is used; a truthy value of another type, such as
// 5, throws.
std::string text_key(const Json& config, const char* key, const char* fallback) {
  Json v = config_get(config, key, fallback);
  if (!truthy(v)) return fallback;  // any falsy value counts as missing, whatever its type
  if (!v.is_string()) throw std::runtime_error(std::string(key) + " must be a string, got: " + base::pytext::repr(v));
  return v.get<std::string>();
}

}  // namespace

Json run_harness_bifurcate(const Json& config, const ModeContext& ctx) {
  StreamEmitter emitter;
  // A steady clock keeps the duration right when the system time is changed; 1.26 seconds is
  // reported as 1.3.
  const auto started = std::chrono::steady_clock::now();
  auto elapsed = [&] { return py_round(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 1); };

  // This may also write a credential to the environment, so it runs before the clients are built.
  if (!_resolve_auth(config)) return failure(emitter, "Not authenticated", "Not authenticated", 0.0);
  std::string objective(base::pytext::strip(text_key(config, "objective", "")));
  if (objective.empty()) return failure(emitter, "No objective provided", "No objective provided", 0.0);

  agent::models::ReasoningModel::Args model_args;
  model_args.model = text_key(config, "model", "ruvo-alpha");
  agent::models::ReasoningModel model(model_args);
  agent::StepClient step_client;
  const Json variables = config_get(config, "variables", nullptr);

  agent::BifurcateOptions options;
  // The options hold bare pointers to these locals, which therefore have to outlive the bifurcate
  // call. A missing or null "variables" is passed as a null pointer, not as a JSON null.
  options.variables = variables.is_null() ? nullptr : &variables;
  options.model_instance = &model;
  options.step_client = &step_client;
  options.extract_variables = false;
  agent::BifurcationResult result;
  try {
    result = agent::bifurcate(objective, options, ctx.cancel_event);
  } catch (const std::exception& e) {
    // Only the message has the prefix: for an exception "timeout" the message is "bifurcation
    // failed: timeout" and the reason is "timeout".
    return failure(emitter, std::string("bifurcation failed: ") + e.what(), e.what(), elapsed());
  }

  Json flows = Json::array();
  for (const auto& sub : result.sub_objectives) {
    Json f = Json::object();
    f["objective"] = sub.objective;
    f["sequence_index"] = sub.sequence_index;
    f["requires_clean_start"] = sub.requires_clean_start;
    f["estimated_steps"] = sub.estimated_steps;
    flows.push_back(std::move(f));
  }
  emitter.emit("bifurcation_result", {{"is_single_flow", result.is_single_flow},
                                      {"total_flows", result.total_flows},
                                      {"credits_consumed", result.credits_consumed},
                                      {"extracted_variables", *result.extracted_variables},
                                      {"sub_objectives", std::move(flows)}});
  emitter.emit("run_end", {{"status", "passed"}, {"duration", elapsed()}});
  return Json{{"success", true}};
}

}  // namespace ruvo_runner::cli
