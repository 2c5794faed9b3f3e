#pragma once
// How a host describes one agent run: the browser, the settings of each model
// role, limits and identifiers, and the run's variables.

#include "agent/json_box.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace agent {

struct BrowserConfig {
  std::int64_t width = 1280;
  std::int64_t height = 800;
  std::optional<std::string> start_url{};
  std::optional<std::string> cdp_endpoint{};  // attach to a running browser
  std::optional<std::string> ws_endpoint{};   // connect to a remote browser server

  friend bool operator==(const BrowserConfig&, const BrowserConfig&) = default;
};

// A model configuration with every default applied.
struct ResolvedModelConfig {
  std::string provider{};
  std::string model{};
  std::string api_key_env{};
  std::optional<std::string> base_url{};
  double temperature = 0.0;
  std::int64_t max_tokens = 0;
  double timeout = 0.0;
  JsonBox extra_params = JsonBox::object();

  friend bool operator==(const ResolvedModelConfig&, const ResolvedModelConfig&) = default;
};

// What resolving a model configuration asks of the provider registry. The
// registry lives with the providers, which build on these records, so it
// reaches the records through this interface instead of the other way round.
class ModelDefaults {
 public:
  virtual ~ModelDefaults() = default;

  // Each throws std::invalid_argument naming the value when it is no
  // provider type (or no model role: exactly "reasoning" or "vision").
  virtual void check_provider(std::string_view provider) const = 0;
  virtual void check_role(std::string_view role) const = 0;

  virtual std::string get_default_model(std::string_view provider, std::string_view role) const = 0;
  virtual std::string get_api_key_env(std::string_view provider) const = 0;
  virtual double get_temperature(std::string_view provider, std::string_view role) const = 0;
};

// Settings of one model role; all but `provider` may be left to the registry.
struct ModelConfig {
  std::string provider{};                    // a provider type of the registry: "ondrelai"
  std::optional<std::string> model{};        // absent or empty: the registry's default
  std::optional<std::string> api_key_env{};  // the variable's name; absent or empty: the default
  std::optional<std::string> base_url{};     // never filled from the registry
  std::optional<double> temperature{};       // absent: the registry's default; 0.0 is a value
  std::int64_t max_tokens = 2048;
  double timeout = 30.0;  // seconds
  JsonBox extra_params = JsonBox::object();

  // Applies the registry's defaults for `role` ("reasoning" or "vision") to
  // the fields left open. The provider is checked before the role; an unknown
  // one throws std::invalid_argument and nothing is returned. Reads no
  // environment variable.
  ResolvedModelConfig resolve(std::string_view role, const ModelDefaults& registry) const;

  friend bool operator==(const ModelConfig&, const ModelConfig&) = default;
};

// One agent run.
struct AgentConfig {
  ModelConfig reasoning{};
  ModelConfig vision{};
  std::int64_t max_steps = 50;
  std::int64_t wait_after_action_ms = 500;
  BrowserConfig browser_config{};
  bool verbose = true;
  bool debug = false;  // saves every screenshot
  std::string screenshot_dir = "./screenshots";
  std::string run_id = "run";
  std::string test_id = "test";
  JsonBox variables = JsonBox::object();  // name to variable record

  ResolvedModelConfig get_reasoning_config(const ModelDefaults& registry) const {
    return reasoning.resolve("reasoning", registry);
  }
  ResolvedModelConfig get_vision_config(const ModelDefaults& registry) const {
    return vision.resolve("vision", registry);
  }

  friend bool operator==(const AgentConfig&, const AgentConfig&) = default;
};

}  // namespace agent
