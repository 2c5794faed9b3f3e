#pragma once
// What the agent knows of a chat model service: the configuration record, an
// image to show the model, and the abstract provider that one implementation
// per service fills in.

#include "base/concurrency.hpp"
#include "base/json_box.hpp"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace agent::providers {

using Json = nlohmann::ordered_json;

struct ProviderConfig {
  std::string api_key{};
  std::string basic_auth_key{};
  std::string env{};
  std::optional<std::string> base_url{};
  double temperature = 0.6;
  long long max_tokens = 2048;
  double timeout = 30.0;  // seconds
  base::JsonBox extra_params = base::JsonBox::object();  // each record its own map
};

struct VisionInput {
  std::string image_b64;
  std::string mime_type = "image/png";

  explicit VisionInput(std::string image_b64_, std::string mime_type_ = "image/png")
      : image_b64(std::move(image_b64_)), mime_type(std::move(mime_type_)) {}
};

class BaseProvider {
 public:
  virtual ~BaseProvider() = default;
  BaseProvider(const BaseProvider&) = delete;
  BaseProvider& operator=(const BaseProvider&) = delete;

  // Builds a provider: stores model and config, then makes the client, so
  // that _create_client sees both.
  template <class P, class... A>
  static std::unique_ptr<P> make(A&&... args) {
    std::unique_ptr<P> provider(new P(std::forward<A>(args)...));
    provider->client = provider->_create_client();
    return provider;
  }

  std::string model;
  ProviderConfig config;
  std::shared_ptr<void> client;  // whatever _create_client made; owned here

  virtual std::string prompt_format() const { return "plain"; }
  virtual std::optional<long long> coordinate_scale_factor() const { return std::nullopt; }
  virtual bool supports_vision() const = 0;
  // The service's message for a user turn with one image.
  virtual Json _format_vision_message(std::string_view content, const VisionInput& vision_input) const = 0;

  // One tool-calling chat request: [{"name", "arguments"}] in reply order.
  // The base answers with an empty list and sends nothing.
  virtual Json chat_with_tools(const Json& messages, const Json& tools, std::string_view image_b64,
                               const std::optional<std::string>& system_prompt, const base::CancelToken& token);

  // {"role", "content"} copied from `msg`; a missing one throws std::out_of_range.
  Json _format_text_message(const Json& msg) const;

 protected:
  BaseProvider(std::string model_, ProviderConfig config_) : model(std::move(model_)), config(std::move(config_)) {}
  virtual std::shared_ptr<void> _create_client() = 0;
};

}  // namespace agent::providers
