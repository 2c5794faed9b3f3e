#pragma once
// The reasoning model wrapper: a stable face over the provider that the
// factory builds for a model name, told that it serves the reasoning role.

#include "agent/providers/base.hpp"

#include <memory>
#include <optional>
#include <string>

namespace agent::models {

using Json = nlohmann::ordered_json;

class ReasoningModel {
 public:
  struct Args {
    std::string model = "ruvo-alpha";
    std::optional<std::string> base_url{};
    std::string api_key{};
    std::string basic_auth_key{};
    std::string env{};
    double temperature = 0.3;
    long long max_tokens = 8000;
    double timeout = 30.0;
    std::optional<std::string> provider{};  // a ProviderType value; none or empty: detected
  };

  ReasoningModel() : ReasoningModel(Args{}) {}
  explicit ReasoningModel(const Args& args);

  const std::string model;
  const double timeout;

  // The provider's current prompt format, read at every access.
  std::string prompt_format() const;

  Json chat_with_tools(const Json& messages, const Json& tools, std::string_view image_b64,
                       const std::optional<std::string>& system_prompt, const base::CancelToken& token) const;

 private:
  std::shared_ptr<providers::BaseProvider> provider_;
};

namespace detail {
// What both wrappers do at construction: the config, the type, the factory, the role.
std::shared_ptr<providers::BaseProvider> make_role_provider(const std::string& model,
                                                            const std::optional<std::string>& base_url,
                                                            const std::string& api_key,
                                                            const std::string& basic_auth_key, const std::string& env,
                                                            double temperature, long long max_tokens, double timeout,
                                                            const std::optional<std::string>& provider,
                                                            const std::string& role);
}  // namespace detail

}  // namespace agent::models
