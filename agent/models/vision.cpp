/*
 * Serves the vision role through the helper shared with the reasoning wrapper: the constructor has
 * it build one provider with the role text "vision", and the calls for tool chat and for the
 * coordinate scale then go straight to that provider, whose results come back unchanged.
 */
#include "agent/models/vision.hpp"

#include "agent/models/reasoning.hpp"

#include <nlohmann/json.hpp>

namespace agent::models {

VisionModel::VisionModel(const Args& args)
    : model(args.model),
      timeout(args.timeout),
      provider_(detail::make_role_provider(args.model, args.base_url, args.api_key, args.basic_auth_key, args.env,
                                   args.temperature, args.max_tokens, args.timeout, args.provider, "vision")) {}

std::optional<long long> VisionModel::coordinate_scale_factor() const { return provider_->coordinate_scale_factor(); }

Json VisionModel::chat_with_tools(const Json& messages, const Json& tools, std::string_view image_b64,
                                  const std::optional<std::string>& system_prompt,
                                  const base::CancelToken& token) const {
  return provider_->chat_with_tools(messages, tools, image_b64, system_prompt, token);
}

}  // namespace agent::models
