/*
 * Builds the provider behind a chat model and passes calls on to it. The helper gathers the key,
 * address and sampling settings into one config, has the factory make the provider and then hands
 * it the role text. The constructor runs the helper once and keeps the shared pointer, so the
 * calls after it merely delegate.
 */
#include "agent/models/reasoning.hpp"

#include "agent/providers/ondrelai/adapter.hpp"
#include "agent/providers/registry.hpp"

#include <nlohmann/json.hpp>

namespace agent::models {

std::shared_ptr<providers::BaseProvider> detail::make_role_provider(const std::string& model,
                                                            const std::optional<std::string>& base_url,
                                                            const std::string& api_key,
                                                            const std::string& basic_auth_key, const std::string& env,
                                                            double temperature, long long max_tokens, double timeout,
                                                            const std::optional<std::string>& provider,
                                                            const std::string& role) {
  providers::ProviderConfig config;
  config.api_key = api_key;
  config.basic_auth_key = basic_auth_key;
  config.env = env;
  config.base_url = base_url;
  config.temperature = temperature;
  config.max_tokens = max_tokens;
  config.timeout = timeout;
  std::optional<providers::ProviderType> type;
  // An empty name counts the same as none: the type stays unset, and the factory is left to choose
  // the provider itself.
  if (provider && !provider->empty()) type = providers::provider_type_from_value(*provider);
  auto made = providers::ProviderFactory::create(model, config, type);
  // Only a provider with a role setter learns its role.
  if (auto* ondrelai = dynamic_cast<providers::OndrelaiProvider*>(made.get())) ondrelai->set_role(role);
  return made;
}

// Each initialiser reads args and no other member, so the result does not depend on the order in
// which the header declares the fields.
ReasoningModel::ReasoningModel(const Args& args)
    : model(args.model),
      timeout(args.timeout),
      provider_(detail::make_role_provider(args.model, args.base_url, args.api_key, args.basic_auth_key, args.env,
                                   args.temperature, args.max_tokens, args.timeout, args.provider, "reasoning")) {}

std::string ReasoningModel::prompt_format() const { return provider_->prompt_format(); }

Json ReasoningModel::chat_with_tools(const Json& messages, const Json& tools, std::string_view image_b64,
                                     const std::optional<std::string>& system_prompt,
                                     const base::CancelToken& token) const {
  return provider_->chat_with_tools(messages, tools, image_b64, system_prompt, token);
}

}  // namespace agent::models
