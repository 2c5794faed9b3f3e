#pragma once
// What the harness derives from the run configuration: the agent
// configuration, the session-context check, the environment export and the
// credential check, the run variables, and the evidence settings.
//
// The run configuration stays a generic JSON object read key by key: a
// default applies only when a key is missing, a key present with null stays
// null, and where the harness itself decides on a key it tests truthiness.

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ruvo_runner::cli {

using Json = nlohmann::ordered_json;

// The value of `key` when present (null included), else `fallback`. A
// configuration that is not an object fails at the first lookup.
Json config_get(const Json& config, std::string_view key, const Json& fallback);

// The deployment defaults of the agent service and the variable service.
extern const char* const _DEFAULT_RUVO_SERVER_URL;
extern const char* const _DEFAULT_VELM_URL;

// The flat agent configuration of a run: 24 keys in a fixed order, every
// default filled in. May load `variables_file`; reads the environment.
Json _build_agent_config(const Json& config, const Json& model_name);

// Null when acceptable, else the one error text of the first failing rule.
std::optional<std::string> _validate_session_context(const Json& session_context);

// The pointer entries ({"index", "one_liner", "status", "final_url"}, one per
// earlier run, in order) of a session context; when the earlier runs carry
// variables, the agent configuration's `variables` become those prior
// variables overlaid with the run's own. Nothing happens for a falsy context
// or a falsy `prior_runs`.
Json _import_session_context(const Json& session_context, Json& agent_config);

// The merged variables of the earlier runs (later runs win); {} for none.
Json _prior_run_variables(const Json& session_context);

// One "/api" or "/api/" removed from the end; anything else unchanged.
std::string _strip_api_suffix(std::string_view url);

// Base64 of "<user>:<key>", without the "Basic " prefix.
std::string basic_credential(std::string_view user, std::string_view key);

// Exports credentials, endpoints, the session id, the caller name, the smart
// switch and the secret inline variables to the process environment.
void _set_ruvo_env(const Json& config);

// The active stored credentials of the local credential store rooted at
// `base_dir` (default: ~/.ondrelai/pellanai): the credentials record, or
// null when there is no active profile or no credentials file.
Json active_stored_credentials(const std::optional<std::filesystem::path>& base_dir = std::nullopt);

// Settles the controller credential of the run; false when there is none.
bool _resolve_auth(const Json& config);

// The variables of a JSON file, each record completed with `syntax` and
// `secret` when it lacks them. Falsy path: {}. Missing file: {} after a
// warning on standard error. An unreadable or malformed file throws
// (std::runtime_error; JsonParseError for text that is not JSON).
Json _load_variables_file(const Json& path);

// Null when the inline variables are acceptable, else one error text.
std::optional<std::string> _validate_variables(const Json& variables);

struct EvidenceConfig {
  std::string pack_test_dir;
  long long ordinal_offset = 0;
  bool operator==(const EvidenceConfig&) const = default;
};

// Null when evidence mode is off. An `ordinal_offset` that is no integer
// throws std::invalid_argument.
std::optional<EvidenceConfig> parse_evidence_config(const Json& config);

// The counters behind the evidence step loggers of one spawn: every logger
// draws its step ordinals from one shared counter, so ordinals keep rising
// across flows, and each logger takes the next run index.
class EvidenceCounters {
 public:
  EvidenceCounters(long long ordinal_offset, long long base_run_index);
  // The next step ordinal (the counter is advanced first). Copies share it.
  std::function<long long()> next_ordinal() const;
  // The run index of the next logger.
  long long take_run_index();

 private:
  std::shared_ptr<std::atomic<long long>> ordinal_;
  long long run_index_;
};

// {"result_code", "reason_code"} of a replay's outcome, or {}.
Json replay_result_codes(bool success, const Json& verdict);
Json replay_result_codes(bool success);  // no verdict

// What the per-run log path needs of a replay's evidence step logger.
struct EvidenceLogTarget {
  std::filesystem::path pack_test_dir;
  long long run_index = 0;
};

// The per-run log file of a replay: "<pack>/logs/<run_index>-run.log" (the
// folder created) with an evidence logger, else "run.log" beside `run_dir`.
std::string _replay_run_log_path(const std::optional<EvidenceLogTarget>& evidence,
                                 const std::filesystem::path& run_dir);

}  // namespace ruvo_runner::cli
