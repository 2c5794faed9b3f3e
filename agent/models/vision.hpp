#pragma once
// The vision model wrapper: the same face as the reasoning one, for the
// vision role, exposing its provider and the model's coordinate scale.

#include "agent/providers/base.hpp"

#include <memory>
#include <optional>
#include <string>

namespace agent::models {

using Json = nlohmann::ordered_json;

class VisionModel {
 public:
  struct Args {
    std::string model = "ruvo-alpha";
    std::optional<std::string> base_url{};
    std::string api_key{};
    std::string basic_auth_key{};
    std::string env{};
    double temperature = 0.0;
    long long max_tokens = 2048;
    double timeout = 30.0;
    std::optional<std::string> provider{};
  };

  VisionModel() : VisionModel(Args{}) {}
  explicit VisionModel(const Args& args);

  const std::string model;
  const double timeout;

  // The provider itself, not a copy.
  const std::shared_ptr<providers::BaseProvider>& provider() const { return provider_; }
  // The provider's current scale, read at every access.
  std::optional<long long> coordinate_scale_factor() const;

  Json chat_with_tools(const Json& messages, const Json& tools, std::string_view image_b64,
                       const std::optional<std::string>& system_prompt, const base::CancelToken& token) const;

 private:
  std::shared_ptr<providers::BaseProvider> provider_;
};

}  // namespace agent::models
