#pragma once
// The chat provider of the controller's OpenAI-compatible endpoint
// (POST <base_url>/chat/completions). The controller picks the model; this
// forwards the conversation, the tools and an optional screenshot, tagged
// with the model role, the session and the request origin, and returns the
// tool calls of the reply with their arguments as the JSON text sent.

#include "agent/providers/base.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace agent::providers {

class OndrelaiProvider : public BaseProvider {
 public:
  static const std::map<std::string, std::string, std::less<>>& _ENV_URLS();
  static std::string DEFAULT_BASE_URL();

  // Resolves the endpoint and credentials into the record, then builds the
  // client. Never fails for missing settings.
  static std::shared_ptr<OndrelaiProvider> create(const std::string& model, const ProviderConfig& config);

  std::string prompt_format() const override;
  std::optional<long long> coordinate_scale_factor() const override;
  void set_role(std::string role);
  void set_source(std::string source);
  bool supports_vision() const override { return true; }
  Json _format_vision_message(std::string_view content, const VisionInput& vision_input) const override;

  // A deadline of config.timeout covers the request and its retries; when it
  // passes the answer is an empty list. Other failures are logged and thrown.
  Json chat_with_tools(const Json& messages, const Json& tools, std::string_view image_b64,
                       const std::optional<std::string>& system_prompt, const base::CancelToken& token) override;

  std::string role() const;
  std::string source() const;

 protected:
  friend class BaseProvider;
  OndrelaiProvider(const std::string& model, const ProviderConfig& config);
  std::shared_ptr<void> _create_client() override;

 private:
  std::string _basic_auth_key;
  mutable std::mutex mutex_;  // calls may overlap: the fields below change under it
  std::string _role = "reasoning";
  std::string _source;
  std::string _last_prompt_format = "plain";
  std::optional<long long> _last_coordinate_scale;
};

// Registers OndrelaiProvider for ProviderType::ONDRELAI.
void register_ondrelai_provider();

}  // namespace agent::providers
