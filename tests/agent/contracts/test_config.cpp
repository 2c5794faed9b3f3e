#include "agent/config.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace agent {
namespace {

// A registry of one provider type with the controller's defaults, counting the
// look-ups so the tests see which ones resolving asks for.
class TableDefaults : public ModelDefaults {
 public:
  // Mutable because the overrides are const yet must record their calls. The log keeps growing, so
  // a test that compares it needs a registry of its own.
  mutable std::vector<std::string> asked;

  void check_provider(std::string_view provider) const override {
    asked.push_back("provider");
    if (provider != "ondrelai") throw std::invalid_argument("'" + std::string(provider) + "' is not a valid ProviderType");
  }
  // The match is exact, so "Reasoning" with a capital is refused.
  void check_role(std::string_view role) const override {
    asked.push_back("role");
    if (role != "reasoning" && role != "vision")
      throw std::invalid_argument("'" + std::string(role) + "' is not a valid ModelRole");
  }
  std::string get_default_model(std::string_view, std::string_view) const override {
    asked.push_back("model");
    return "ruvo-alpha";
  }
  std::string get_api_key_env(std::string_view) const override {
    asked.push_back("api_key_env");
    return "ONDRELAI_API_KEY";
  }
  // The only default here that depends on the role, which lets a test tell which role was passed
  // on.
  double get_temperature(std::string_view, std::string_view role) const override {
    asked.push_back("temperature");
    return role == "reasoning" ? 0.6 : 0.0;
  }
};

ModelConfig ondrelai() {
  ModelConfig m;
  m.provider = "ondrelai";
  return m;
}

TEST(ModelConfigResolve, FillsOpenFieldsFromTheRegistry) {
  TableDefaults registry;
  // The model, key variable and 0.6 come from the registry. The 2048 tokens and 30 second timeout
  // do not, since the registry has no question for them, and the base URL stays unset.
  const ResolvedModelConfig r = ondrelai().resolve("reasoning", registry);
  EXPECT_EQ(r, (ResolvedModelConfig{"ondrelai", "ruvo-alpha", "ONDRELAI_API_KEY", std::nullopt, 0.6, 2048, 30.0,
                                    JsonBox::object()}));
  const ResolvedModelConfig v = ondrelai().resolve("vision", registry);
  EXPECT_EQ(v.temperature, 0.0);
  EXPECT_EQ(v.model, "ruvo-alpha");
}

TEST(ModelConfigResolve, GivenValuesWinAndEmptyTextsDoNot) {
  struct Case {
    const char* what;
    ModelConfig config;
    ResolvedModelConfig expected;
  };
  // An explicit 0.0 must beat the registry's 0.6, so an open temperature has to be told apart from
  // zero.
  ModelConfig zero = ondrelai();
  zero.temperature = 0.0;
  ModelConfig empty = ondrelai();
  // Empty texts count as open, unlike the zero above, and take the registry's model and key
  // variable.
  empty.model = "";
  empty.api_key_env = "";
  ModelConfig own = ondrelai();
  own.model = "m2";
  own.api_key_env = "MY_KEY";
  own.base_url = "https://c.invalid/v1";
  own.temperature = 1.25;
  own.max_tokens = 10;
  own.timeout = 2.5;
  own.extra_params = JsonBox(Json::object({{"top_p", 0.9}}));
  const Case cases[] = {
      {"zero_temperature_is_a_value", zero,
       {"ondrelai", "ruvo-alpha", "ONDRELAI_API_KEY", std::nullopt, 0.0, 2048, 30.0, JsonBox::object()}},
      {"empty_texts_take_defaults", empty,
       {"ondrelai", "ruvo-alpha", "ONDRELAI_API_KEY", std::nullopt, 0.6, 2048, 30.0, JsonBox::object()}},
      {"own_values", own,
       {"ondrelai", "m2", "MY_KEY", "https://c.invalid/v1", 1.25, 10, 2.5, JsonBox(Json::object({{"top_p", 0.9}}))}},
  };
  for (const Case& c : cases) {
    TableDefaults registry;
    EXPECT_EQ(c.config.resolve("reasoning", registry), c.expected) << c.what;
  }
  // Starts with an empty log. With the model, key variable and temperature all given, only the two
  // checks are made; they run even when no default is needed.
  TableDefaults registry;
  (void)own.resolve("reasoning", registry);
  EXPECT_EQ(registry.asked, (std::vector<std::string>{"provider", "role"}));
}

TEST(ModelConfigResolve, UnknownProviderFailsBeforeTheRole) {
  // The provider and the role below are both invalid. The log holding just "provider" shows that
  // the first check ended the call.
  ModelConfig other = ondrelai();
  other.provider = "fireworks";
  TableDefaults registry;
  try {
    (void)other.resolve("Reasoning", registry);
    ADD_FAILURE() << "an unknown provider must fail";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("fireworks"), std::string::npos);
  }
  EXPECT_EQ(registry.asked, (std::vector<std::string>{"provider"}));
  for (const char* role : {"Reasoning", "VISION", "planner", ""})
    EXPECT_THROW((void)ondrelai().resolve(role, registry), std::invalid_argument) << role;
  // The role is valid here, so the refusal comes from the provider of a default-built
  // configuration.
  EXPECT_THROW((void)ModelConfig{}.resolve("vision", registry), std::invalid_argument);
}

TEST(ModelConfigResolve, ResolvedExtraParamsAreACopy) {
  ModelConfig m = ondrelai();
  (*m.extra_params)["seed"] = 1;
  TableDefaults registry;
  ResolvedModelConfig r = m.resolve("vision", registry);
  (*r.extra_params)["more"] = 2;
  // The source keeps only "seed", while the resolved copy has "seed" and "more". Shared storage
  // would give 2 for both.
  EXPECT_EQ(m.extra_params->size(), 1u);
  EXPECT_EQ(r.extra_params->size(), 2u);
}

TEST(AgentConfig, DefaultsAreFreshPerRecordAndRolesResolveApart) {
  // Both records are built before either is changed, so a default shared between them would show
  // up in b.
  AgentConfig a{ondrelai(), ondrelai()};
  AgentConfig b{ondrelai(), ondrelai()};
  (*a.variables)["user"] = Json::object({{"value", "ann"}});
  a.browser_config.width = 1;
  EXPECT_TRUE(b.variables->empty());
  EXPECT_EQ(b.browser_config, BrowserConfig{});
  EXPECT_EQ(b.max_steps, 50);
  EXPECT_EQ(b.wait_after_action_ms, 500);
  EXPECT_TRUE(b.verbose);
  EXPECT_FALSE(b.debug);
  EXPECT_EQ(b.screenshot_dir, "./screenshots");
  EXPECT_EQ(b.run_id, "run");
  EXPECT_EQ(b.test_id, "test");
  EXPECT_EQ(b.browser_config.width, 1280);
  EXPECT_EQ(b.browser_config.height, 800);

  // One configuration fills both slots. The differing temperatures, 0.6 and 0.0, show that each
  // getter resolves with its own role.
  const ModelConfig shared = ondrelai();
  AgentConfig same{shared, shared};
  TableDefaults registry;
  EXPECT_EQ(same.get_reasoning_config(registry).temperature, 0.6);
  EXPECT_EQ(same.get_vision_config(registry).temperature, 0.0);
}

}  // namespace
}  // namespace agent
