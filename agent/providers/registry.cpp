/*
 * Maps provider types to the functions that build them, and keeps the default models and settings.
 * ProviderFactory::create settles the type, registers its implementation if it is missing, looks
 * it up and runs it. RegistryDefaults offers the defaults to callers that hold provider and role
 * as text, converting them before it asks ProviderRegistry. The mutex covers the registration
 * table only; _PROVIDER_DEFAULTS hands out a mutable map without a lock, so changes to that map
 * must not overlap with reads.
 */
#include "agent/providers/registry.hpp"

#include "agent/providers/ondrelai/adapter.hpp"
#include "base/pytext.hpp"
#include "deployment_settings.hpp"

#include <nlohmann/json.hpp>

#include <mutex>
#include <stdexcept>
#include <utility>

namespace agent::providers {
namespace {

// Registration happens before models are made, but a first create may load
// the implementation from any thread, so the table takes a lock.
struct Registry {
  std::mutex mutex;
  std::vector<std::pair<ProviderType, ProviderImpl>> entries;  // first-registration order
};

// Built on first use, so a registration made during static initialisation still finds a
// constructed table.
Registry& registry() {
  static Registry r;
  return r;
}

const std::map<ProviderType, std::map<ModelRole, std::string>>& _DEFAULT_MODELS() {
  static const std::map<ProviderType, std::map<ModelRole, std::string>> models = {
      {ProviderType::ONDRELAI, {{ModelRole::REASONING, "ruvo-alpha"}, {ModelRole::VISION, "ruvo-alpha"}}},
  };
  return models;
}

// A cast can give the enum a number that has no named member; text_form uses this check to print
// such a value as its number.
bool is_member(ProviderType type) { return type == ProviderType::ONDRELAI; }

class RegistryDefaults final : public ModelDefaults {
 public:
  // The result is dropped: the call is made for the std::invalid_argument that unknown text
  // raises.
  void check_provider(std::string_view provider) const override { provider_type_from_value(provider); }
  void check_role(std::string_view role) const override { model_role_from_value(role); }
  std::string get_default_model(std::string_view provider, std::string_view role) const override {
    return ProviderRegistry::get_default_model(provider_type_from_value(provider), model_role_from_value(role));
  }
  std::string get_api_key_env(std::string_view provider) const override {
    return ProviderRegistry::get_api_key_env(provider_type_from_value(provider));
  }
  double get_temperature(std::string_view provider, std::string_view role) const override {
    return ProviderRegistry::get_temperature(provider_type_from_value(provider), model_role_from_value(role));
  }
};

}  // namespace

std::string_view value(ProviderType type) {
  if (type == ProviderType::ONDRELAI) return "ondrelai";
  throw std::invalid_argument("not a ProviderType");
}

// Also supplies the key prefix in get_temperature, so these words must match the "_temperature"
// keys of the defaults.
std::string_view value(ModelRole role) { return role == ModelRole::REASONING ? "reasoning" : "vision"; }

// The match is exact and case-sensitive: "Ondrelai" throws.
ProviderType provider_type_from_value(std::string_view text) {
  if (text == "ondrelai") return ProviderType::ONDRELAI;
  throw std::invalid_argument("'" + std::string(text) + "' is not a valid ProviderType");
}

ModelRole model_role_from_value(std::string_view text) {
  if (text == "reasoning") return ModelRole::REASONING;
  if (text == "vision") return ModelRole::VISION;
  throw std::invalid_argument("'" + std::string(text) + "' is not a valid ModelRole");
}

std::string text_form(ProviderType type) {
  if (is_member(type)) return "ProviderType.ONDRELAI";
  return std::to_string(static_cast<int>(type));
}

// Nothing is stored until the returned function is called. It holds `type` by value, so it may be
// kept and called later.
std::function<ProviderImpl(ProviderImpl)> register_provider(ProviderType type) {
  return [type](ProviderImpl impl) {
    std::lock_guard lock(registry().mutex);
    auto& entries = registry().entries;
    for (auto& [t, stored] : entries) {
      if (t == type) {
        // Replacing in place keeps one entry per type and leaves its position in list_providers
        // unchanged.
        stored = impl;
        return impl;
      }
    }
    entries.emplace_back(type, impl);
    return impl;
  };
}

// Returns the live table: a change made through the reference shows in later lookups, while
// get_provider_defaults hands out copies.
std::map<ProviderType, Json>& _PROVIDER_DEFAULTS() {
  static std::map<ProviderType, Json> defaults = [] {
    Json ondrelai = Json::object();
    ondrelai["api_key_env"] = "ONDRELAI_API_KEY";
    ondrelai["base_url"] = deployment::kControllerUrlProd;
    ondrelai["reasoning_temperature"] = 0.6;
    ondrelai["vision_temperature"] = 0.0;
    return std::map<ProviderType, Json>{{ProviderType::ONDRELAI, std::move(ondrelai)}};
  }();
  return defaults;
}

// Gives a copy of the function, so create runs it after the lock is released and building one
// provider does not block other lookups.
ProviderImpl ProviderRegistry::get_provider_class(ProviderType type) {
  std::lock_guard lock(registry().mutex);
  for (const auto& [t, impl] : registry().entries) {
    if (t == type) return impl;
  }
  throw std::invalid_argument("Unknown provider type: " + text_form(type));
}

// An unknown type or role gives an empty string, not an error.
std::string ProviderRegistry::get_default_model(ProviderType type, ModelRole role) {
  auto it = _DEFAULT_MODELS().find(type);
  if (it == _DEFAULT_MODELS().end()) return "";
  auto r = it->second.find(role);
  return r == it->second.end() ? "" : r->second;
}

std::vector<ProviderType> ProviderRegistry::list_providers() {
  std::lock_guard lock(registry().mutex);
  std::vector<ProviderType> out;
  for (const auto& entry : registry().entries) out.push_back(entry.first);
  return out;
}

bool ProviderRegistry::is_registered(ProviderType type) {
  std::lock_guard lock(registry().mutex);
  for (const auto& entry : registry().entries) {
    if (entry.first == type) return true;
  }
  return false;
}

Json ProviderRegistry::get_provider_defaults(ProviderType type) {
  auto it = _PROVIDER_DEFAULTS().find(type);
  return it == _PROVIDER_DEFAULTS().end() ? Json::object() : it->second;
}

std::string ProviderRegistry::get_api_key_env(ProviderType type) {
  Json defaults = get_provider_defaults(type);
  auto it = defaults.find("api_key_env");
  // Also the answer for a type that has no defaults, since its map is empty.
  if (it == defaults.end()) return "ONDRELAI_API_KEY";
  return base::pytext::str(*it);
}

// A missing, null or empty URL reads as nullopt, so a caller has one case to test.
std::optional<std::string> ProviderRegistry::get_base_url(ProviderType type) {
  Json defaults = get_provider_defaults(type);
  auto it = defaults.find("base_url");
  if (it == defaults.end() || it->is_null()) return std::nullopt;
  std::string text = base::pytext::str(*it);
  if (text.empty()) return std::nullopt;
  return text;
}

// The key is built from the role: VISION gives "vision_temperature" and so 0.0 from the initial
// table, REASONING gives 0.6. 0.3 stands in when the type or key is missing or the value is null;
// a stored 0.0 is kept.
double ProviderRegistry::get_temperature(ProviderType type, ModelRole role) {
  Json defaults = get_provider_defaults(type);
  auto it = defaults.find(std::string(value(role)) + "_temperature");
  if (it == defaults.end() || it->is_null()) return 0.3;
  return it->get<double>();
}

ProviderType ProviderFactory::detect_provider(std::string_view, const std::optional<std::string>&) {
  return ProviderType::ONDRELAI;
}

std::shared_ptr<BaseProvider> ProviderFactory::create(const std::string& model, const ProviderConfig& config,
                                                      std::optional<ProviderType> provider_type) {
  ProviderType type = provider_type ? *provider_type : detect_provider(model, config.base_url);
  // The check and the registration lock separately, so two threads may both register here; the
  // second then replaces the first one's entry.
  if (!ProviderRegistry::is_registered(type)) _ensure_provider_loaded(type);
  ProviderImpl impl = ProviderRegistry::get_provider_class(type);
  return impl(model, config);
}

// Does nothing for other types, which leaves get_provider_class to throw for them in create.
void ProviderFactory::_ensure_provider_loaded(ProviderType type) {
  if (type == ProviderType::ONDRELAI) register_ondrelai_provider();
}

// The object is stateless and lives until the program ends, so callers may keep the reference.
const ModelDefaults& model_defaults() {
  static const RegistryDefaults defaults;
  return defaults;
}

}  // namespace agent::providers
