/*
 * Fills one role's open settings from the registry, after checking both names so that no lookup
 * below runs with an unknown provider or role.
 */
#include "agent/config.hpp"

#include <nlohmann/json.hpp>

namespace agent {

ResolvedModelConfig ModelConfig::resolve(std::string_view role, const ModelDefaults& registry) const {
  registry.check_provider(provider);
  registry.check_role(role);
  ResolvedModelConfig r;
  r.provider = provider;
  // Presence is tested before the dereference, and an empty string falls through to the registry's
  // default.
  r.model = (model && !model->empty()) ? *model : registry.get_default_model(provider, role);
  r.api_key_env = (api_key_env && !api_key_env->empty()) ? *api_key_env : registry.get_api_key_env(provider);
  r.base_url = base_url;
  r.temperature = temperature ? *temperature : registry.get_temperature(provider, role);
  r.max_tokens = max_tokens;
  r.timeout = timeout;
  r.extra_params = extra_params;  // a copy: the two records never share the map
  return r;
}

}  // namespace agent
