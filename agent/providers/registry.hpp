#pragma once
// The kinds of model provider, the implementation registered for each, their
// defaults (model per role, key variable, base URL, temperature per role),
// and the factory that builds a provider for a model.

#include "agent/config.hpp"
#include "agent/providers/base.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace agent::providers {

enum class ProviderType { ONDRELAI };
enum class ModelRole { REASONING, VISION };

// "ondrelai"; "reasoning", "vision".
std::string_view value(ProviderType type);
std::string_view value(ModelRole role);
// By value, exactly: any other text (another case, a member's name) throws
// std::invalid_argument ("'fireworks' is not a valid ProviderType").
ProviderType provider_type_from_value(std::string_view text);
ModelRole model_role_from_value(std::string_view text);
// "ProviderType.ONDRELAI" for a member; the number of anything else.
std::string text_form(ProviderType type);

// Builds a new provider for a model and its configuration.
using ProviderImpl = std::function<std::shared_ptr<BaseProvider>(const std::string& model, const ProviderConfig& config)>;

// register_provider(type)(impl) stores impl under type (replacing an earlier
// one) and hands impl back.
std::function<ProviderImpl(ProviderImpl)> register_provider(ProviderType type);

// Type defaults: text keys, values text, number or null, in their order.
std::map<ProviderType, Json>& _PROVIDER_DEFAULTS();

class ProviderRegistry {
 public:
  // Throws std::invalid_argument "Unknown provider type: ..." when none is registered.
  static ProviderImpl get_provider_class(ProviderType type);
  static std::string get_default_model(ProviderType type, ModelRole role);
  static std::vector<ProviderType> list_providers();  // in order of first registration
  static bool is_registered(ProviderType type);
  static Json get_provider_defaults(ProviderType type);  // an empty map when none
  static std::string get_api_key_env(ProviderType type);
  static std::optional<std::string> get_base_url(ProviderType type);
  static double get_temperature(ProviderType type, ModelRole role);
};

class ProviderFactory {
 public:
  static ProviderType detect_provider(std::string_view model, const std::optional<std::string>& base_url = std::nullopt);
  // A new provider every call; errors of the implementation pass through.
  static std::shared_ptr<BaseProvider> create(const std::string& model, const ProviderConfig& config,
                                              std::optional<ProviderType> provider_type = std::nullopt);
  static void _ensure_provider_loaded(ProviderType type);
};

// The registry as the model configuration records see it (names by value).
const ModelDefaults& model_defaults();

}  // namespace agent::providers
