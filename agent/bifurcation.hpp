#pragma once
// Splitting an objective into flows before any agent flow starts. The
// controller decides how to split; this side asks (twice at most), checks
// the answer, turns the variables the controller lifted out of the objective
// into variable records, repairs flow texts that refer to values no flow
// could resolve, and otherwise falls back to one flow holding the whole
// objective. A failed or unusable answer never stops a run.

#include "agent/json_box.hpp"
#include "base/concurrency.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace agent::models {
class ReasoningModel;
}

namespace agent {

class LoggerProtocol;
class StepClient;

using Json = nlohmann::ordered_json;

// "A single executable sub-objective within a multi-flow plan."
struct SubObjective {
  std::string objective;
  long long sequence_index = 0;
  bool requires_clean_start = false;
  long long estimated_steps = 8;
  std::optional<std::string> start_url{};
  std::string name{};

  friend bool operator==(const SubObjective&, const SubObjective&) = default;
};

// "Result of the bifurcation analysis."
struct BifurcationResult {
  std::vector<SubObjective> sub_objectives;
  JsonBox extracted_variables = JsonBox::object();  // name -> variable record
  long long total_flows = 0;
  bool is_single_flow = true;
  double credits_consumed = 0.0;
};

inline constexpr std::chrono::milliseconds _BIF_STEP_TIMEOUT{20000};
inline constexpr int _MAX_ATTEMPTS = 2;

struct BifurcateOptions {
  const Json* variables = nullptr;                   // the user's variables (names only are read)
  const Json* external_runtime_variables = nullptr;  // names supplied at run time
  const models::ReasoningModel* model_instance = nullptr;    // absent: single flow, no controller call
  bool extract_variables = false;
  bool enable_start_url = false;
  bool phase_mode = false;
  LoggerProtocol* logger = nullptr;  // null: the shared "Bifurcation" console logger
  StepClient* step_client = nullptr;  // null: every attempt fails like a failed call
  // Per attempt; a test may shorten it.
  std::chrono::steady_clock::duration step_timeout = _BIF_STEP_TIMEOUT;
};

// One flow holding `objective`.
BifurcationResult _make_single_flow_result(const std::string& objective, const Json* extracted_variables = nullptr,
                                           double credits_consumed = 0.0);

// The variable record of a name bridged or lifted by the split.
Json _to_standard_variable(const std::string& name, const Json& value, const std::string& source = "literal");

// Throws for values of the wrong kind in an otherwise usable answer (no
// partial plan); base::Cancelled passes through.
BifurcationResult bifurcate(const std::string& objective, const BifurcateOptions& options,
                            const base::CancelToken& token);

}  // namespace agent
