/*
 * Checks the path from a provider type to a chat request on the wire: table defaults, factory,
 * shared base class, controller provider and the two model wrappers. The registry is process-wide,
 * so a test that edits it puts the old state back before it ends. Provider tests take address and
 * credentials from a config or from environment variables at construction, then send to a fake
 * controller that hands out queued answers and records what arrives. Tests that send therefore
 * script answers first, call next and read the record last. Some also capture stderr, because a
 * timeout and a reply without tool calls both return an empty list.
 */
#include "agent/config.hpp"
#include "agent/models/reasoning.hpp"
#include "agent/models/vision.hpp"
#include "agent/providers/base.hpp"
#include "agent/providers/ondrelai/adapter.hpp"
#include "agent/providers/registry.hpp"

#include "deployment_settings.hpp"
#include "tests/agent/step/step_test_env.hpp"
#include "tests/fakes/controller/fake_controller.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace {

using namespace agent::providers;
using agent::Json;
using step_test::CleanEnv;

// A value with no entry in the defaults table and no registered factory. The number matters in one
// place: the factory's error text ends in it.
const ProviderType kUnknown = static_cast<ProviderType>(7);

// ---- registry and factory -------------------------------------------------

TEST(ProviderRegistry, ControllerDefaults) {
  // Both roles share one default model, while the temperatures below differ by role.
  for (auto role : {ModelRole::REASONING, ModelRole::VISION}) {
    EXPECT_EQ(ProviderRegistry::get_default_model(ProviderType::ONDRELAI, role), "ruvo-alpha");
  }
  EXPECT_EQ(ProviderRegistry::get_temperature(ProviderType::ONDRELAI, ModelRole::REASONING), 0.6);
  EXPECT_EQ(ProviderRegistry::get_temperature(ProviderType::ONDRELAI, ModelRole::VISION), 0.0);
  EXPECT_EQ(ProviderRegistry::get_api_key_env(ProviderType::ONDRELAI), "ONDRELAI_API_KEY");
  EXPECT_EQ(ProviderRegistry::get_base_url(ProviderType::ONDRELAI), std::string(deployment::kControllerUrlProd));
  // Comparing the dumped text also pins the member order and the number format, so 0.0 must not
  // come out as 0.
  EXPECT_EQ(ProviderRegistry::get_provider_defaults(ProviderType::ONDRELAI).dump(),
            R"({"api_key_env":"ONDRELAI_API_KEY","base_url":")" + std::string(deployment::kControllerUrlProd) +
                R"(","reasoning_temperature":0.6,"vision_temperature":0.0})");
}

// Each getter has its own answer for a type without an entry: a variable name, no URL, 0.3 for
// both roles, an empty model name and an empty object. None of them throws, so an unregistered
// type is first refused by the factory.
TEST(ProviderRegistry, TypeWithoutDefaultsFallsBack) {
  EXPECT_EQ(ProviderRegistry::get_api_key_env(kUnknown), "ONDRELAI_API_KEY");
  EXPECT_EQ(ProviderRegistry::get_base_url(kUnknown), std::nullopt);
  EXPECT_EQ(ProviderRegistry::get_temperature(kUnknown, ModelRole::REASONING), 0.3);
  EXPECT_EQ(ProviderRegistry::get_temperature(kUnknown, ModelRole::VISION), 0.3);
  EXPECT_EQ(ProviderRegistry::get_default_model(kUnknown, ModelRole::VISION), "");
  EXPECT_EQ(ProviderRegistry::get_provider_defaults(kUnknown), Json::object());
}

TEST(ProviderRegistry, EmptyBaseUrlAndNullTemperatureEntriesFallBack) {
  // The table is shared by the whole process, so a copy of the entry is kept. The results go into
  // locals and the entry is restored before the first check, which leaves later tests the real
  // defaults even when a check here fails.
  Json saved = _PROVIDER_DEFAULTS()[ProviderType::ONDRELAI];
  _PROVIDER_DEFAULTS()[ProviderType::ONDRELAI]["base_url"] = "";
  _PROVIDER_DEFAULTS()[ProviderType::ONDRELAI]["reasoning_temperature"] = nullptr;
  _PROVIDER_DEFAULTS()[ProviderType::ONDRELAI]["api_key_env"] = nullptr;
  auto base_url = ProviderRegistry::get_base_url(ProviderType::ONDRELAI);
  auto key_env = ProviderRegistry::get_api_key_env(ProviderType::ONDRELAI);
  // The vision temperature is left alone in the edited entry, so the two roles show the difference
  // between a null entry, which gives 0.3, and a stored zero, which stays 0.0.
  double temperature = ProviderRegistry::get_temperature(ProviderType::ONDRELAI, ModelRole::REASONING);
  double vision = ProviderRegistry::get_temperature(ProviderType::ONDRELAI, ModelRole::VISION);
  _PROVIDER_DEFAULTS()[ProviderType::ONDRELAI] = saved;
  EXPECT_EQ(base_url, std::nullopt);
  EXPECT_EQ(temperature, 0.3);
  EXPECT_EQ(vision, 0.0);  // a stored 0.0 is a value, not a gap
  EXPECT_EQ(key_env, "None");  // only an absent entry falls back; a present one is its text
}

// One text is tried as a provider name and as a role name. The two flags are independent, because
// "vision" is a valid role and an invalid provider.
struct ByValueCase {
  std::string text;
  bool provider_ok;
  bool role_ok;
};

class ByValue : public ::testing::TestWithParam<ByValueCase> {};

// Parsing accepts the exact lower-case text. A near miss such as "Vision" throws instead of
// falling back to a default.
TEST_P(ByValue, ExactValueTextOnly) {
  const auto& c = GetParam();
  if (c.provider_ok) {
    EXPECT_EQ(provider_type_from_value(c.text), ProviderType::ONDRELAI);
  } else {
    EXPECT_THROW(provider_type_from_value(c.text), std::invalid_argument);
  }
  if (c.role_ok) {
    // Going from text to role and back avoids naming the enum member in each case, and it also
    // catches the two roles being swapped.
    EXPECT_EQ(value(model_role_from_value(c.text)), c.text);
  } else {
    EXPECT_THROW(model_role_from_value(c.text), std::invalid_argument);
  }
}

// The list holds each valid text beside its variants in capitals, a provider name that is not
// supported and the empty text, which must fail like any other unknown name.
INSTANTIATE_TEST_SUITE_P(Texts, ByValue,
                         ::testing::Values(ByValueCase{"ondrelai", true, false}, ByValueCase{"ONDRELAI", false, false},
                                           ByValueCase{"fireworks", false, false}, ByValueCase{"vision", false, true},
                                           ByValueCase{"reasoning", false, true}, ByValueCase{"Vision", false, false},
                                           ByValueCase{"VISION", false, false}, ByValueCase{"", false, false}));

// Neither the model name nor a foreign base URL changes the detected type.
TEST(ProviderFactory, DetectsTheControllerWhateverTheModel) {
  EXPECT_EQ(ProviderFactory::detect_provider("gpt-4o"), ProviderType::ONDRELAI);
  EXPECT_EQ(ProviderFactory::detect_provider("", std::string("http://elsewhere")), ProviderType::ONDRELAI);
  ProviderConfig config;
  // Nothing has to listen at this address, since the test only builds providers and sends no
  // request.
  config.base_url = "http://127.0.0.1:1/v1";
  auto provider = ProviderFactory::create("anything", config);
  ASSERT_NE(dynamic_cast<OndrelaiProvider*>(provider.get()), nullptr);
  EXPECT_EQ(provider->config.base_url, "http://127.0.0.1:1/v1");
  EXPECT_TRUE(ProviderRegistry::is_registered(ProviderType::ONDRELAI));
  // The first provider is still alive here, so its address cannot be reused and different pointers
  // do mean different objects.
  EXPECT_NE(ProviderFactory::create("anything", config), provider);  // nothing cached
}

// A plain EXPECT_THROW could not compare the message, hence the try block. ADD_FAILURE reports the
// case where no exception comes at all.
TEST(ProviderFactory, UnknownTypeFailsAndCreatesNothing) {
  ProviderConfig config;
  try {
    ProviderFactory::create("m", config, kUnknown);
    ADD_FAILURE() << "created a provider of an unknown type";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "Unknown provider type: 7");
  }
  EXPECT_EQ(text_form(ProviderType::ONDRELAI), "ProviderType.ONDRELAI");
}

// A provider with just the required overrides. It notes what the base class has already set up
// when it asks for the client, and the tests read those notes afterwards.
class CountingProvider : public BaseProvider {
 public:
  CountingProvider(const std::string& m, const ProviderConfig& c) : BaseProvider(m, c) {}
  bool supports_vision() const override { return false; }
  Json _format_vision_message(std::string_view, const VisionInput&) const override { return Json(); }
  std::string seen_model;
  std::optional<std::string> seen_base_url;
  // Starts as true so that finding false later proves two things: the hook ran, and the client was
  // still null at that moment.
  bool client_was_set = true;

 protected:
  friend class BaseProvider;
  std::shared_ptr<void> _create_client() override {
    seen_model = model;
    seen_base_url = config.base_url;
    client_was_set = client != nullptr;
    // A shared_ptr<void> keeps the deleter of the int it was made from, but not its type. Whoever
    // reads the client must cast back to exactly int, as the contract test does.
    return std::make_shared<int>(42);
  }
};

// The registry keeps one factory per type and the last registration wins. Creating a provider
// first makes this a true replacement and not a first registration.
TEST(ProviderFactory, SecondRegistrationReplacesTheFirst) {
  ProviderFactory::create("m", ProviderConfig{});  // the controller provider is registered by now
  register_provider(ProviderType::ONDRELAI)([](const std::string& m, const ProviderConfig& c) {
    // The result of make is first held as a pointer to the derived class and then cast up, so the
    // lambda returns a pointer to the base class that the registry works with.
    return std::static_pointer_cast<BaseProvider>(std::shared_ptr<CountingProvider>(BaseProvider::make<CountingProvider>(m, c)));
  });
  auto provider = ProviderFactory::create("m2", ProviderConfig{});
  // Taken while the replacement is still active. A registry that appended instead of replacing
  // would list the same type twice here.
  auto listed = ProviderRegistry::list_providers();
  register_ondrelai_provider();  // put the real one back for the other tests
  EXPECT_NE(dynamic_cast<CountingProvider*>(provider.get()), nullptr);
  EXPECT_EQ(listed, std::vector<ProviderType>{ProviderType::ONDRELAI});
}

// Resolution crosses from the config code into the registry through model_defaults(), with
// provider and role passed as text.
TEST(ModelDefaults, ModelConfigResolvesThroughTheRegistry) {
  // Only the provider is set, so model, temperature and key variable must all come from the
  // defaults of the vision role.
  agent::ModelConfig vision;
  vision.provider = "ondrelai";
  auto resolved = vision.resolve("vision", model_defaults());
  EXPECT_EQ(resolved.model, "ruvo-alpha");
  EXPECT_EQ(resolved.temperature, 0.0);
  EXPECT_EQ(resolved.api_key_env, "ONDRELAI_API_KEY");
  agent::ModelConfig other;
  other.provider = "fireworks";
  EXPECT_THROW(other.resolve("reasoning", model_defaults()), std::invalid_argument);
  // The role text is as strict as the provider text: "Vision" throws although the same config
  // resolved as "vision" above.
  EXPECT_THROW(vision.resolve("Vision", model_defaults()), std::invalid_argument);
}

// ---- the provider contract ------------------------------------------------

TEST(ProviderContract, ConfigAndVisionInputDefaults) {
  // Two configs are needed for the check on extra_params: a key written into the first must not
  // appear in the second, which it would if the default object were shared.
  ProviderConfig a, b;
  EXPECT_EQ(a.api_key, "");
  EXPECT_EQ(a.basic_auth_key, "");
  EXPECT_EQ(a.env, "");
  EXPECT_EQ(a.base_url, std::nullopt);
  EXPECT_EQ(a.temperature, 0.6);
  EXPECT_EQ(a.max_tokens, 2048);
  EXPECT_EQ(a.timeout, 30.0);
  a.extra_params.get()["k"] = 1;
  EXPECT_EQ(b.extra_params.get(), Json::object());
  // With only the data given, the media type falls back to PNG. A caller holding another format
  // has to name it.
  EXPECT_EQ(VisionInput("QUJD").mime_type, "image/png");
}

TEST(ProviderContract, BaseBehaviourOfAMinimalImplementation) {
  ProviderConfig config;
  config.base_url = "http://x";
  // Construction goes through make, which sets model and config, then calls the hook, then stores
  // the returned client. The checks that follow confirm this order from what the hook saw.
  auto provider = BaseProvider::make<CountingProvider>("m-1", config);
  EXPECT_EQ(provider->seen_model, "m-1");
  EXPECT_EQ(provider->seen_base_url, "http://x");
  EXPECT_FALSE(provider->client_was_set);
  EXPECT_EQ(*std::static_pointer_cast<int>(provider->client), 42);
  EXPECT_EQ(provider->prompt_format(), "plain");
  EXPECT_EQ(provider->coordinate_scale_factor(), std::nullopt);
  base::CancelToken token;
  // The base class answers with an empty list even though an image, a system text and a message
  // are passed, so a provider that does not override the call looks like one whose model chose no
  // tool.
  EXPECT_EQ(provider->chat_with_tools(Json::array({Json::object({{"role", "user"}, {"content", "hi"}})}), Json::array(),
                                      "QUJD", std::string("sys"), token),
            Json::array());

  // The input has content first and an extra member. The result is rebuilt with role before
  // content and without tool_call_id, so the order of the input does not leak into the request.
  Json message = Json::parse(R"({"content":"c","tool_call_id":"t1","role":"tool"})");
  Json before = message;
  EXPECT_EQ(provider->_format_text_message(message).dump(), R"({"role":"tool","content":"c"})");
  // The formatter takes a Json it must not alter, because callers may send the same history again
  // on the next call.
  EXPECT_EQ(message, before);
  // A plain message without content is an error, whereas a message that carries an image treats
  // missing content as empty text.
  EXPECT_THROW(provider->_format_text_message(Json::parse(R"({"role":"user"})")), std::out_of_range);
}

// ---- the controller chat provider -----------------------------------------

struct ResolveCase {
  // Also becomes the suffix of the test name, so it must be unique and made of letters, digits and
  // underscores.
  std::string name;
  std::vector<std::pair<std::string, std::string>> env;
  ProviderConfig config;
  std::optional<std::string> base_url;
  std::string api_key;
};

// CleanEnv is already a gtest fixture, so the parameter is mixed in through WithParamInterface.
// TestWithParam would bring in the Test base a second time.
class ChatProviderResolution : public CleanEnv, public ::testing::WithParamInterface<ResolveCase> {};

TEST_P(ChatProviderResolution, EndpointAndKey) {
  const auto& c = GetParam();
  // The variables have to be in place before create, since the provider fixes its address and key
  // while it is being built.
  for (const auto& [k, v] : c.env) base::env::set(k, v);
  auto provider = OndrelaiProvider::create("ruvo-alpha", c.config);
  EXPECT_EQ(provider->config.base_url, c.base_url);
  EXPECT_EQ(provider->config.api_key, c.api_key);
}

// Builds a changed config inside a single expression, so each row of the case list shows only the
// members it departs from.
ProviderConfig with_config(std::function<void(ProviderConfig&)> f) {
  ProviderConfig c;
  f(c);
  return c;
}

const std::string kProd = deployment::kControllerUrlProd;
const std::string kStage = deployment::kControllerUrlStage;

// The address is chosen in this order: config base URL, the base URL variable, then the
// environment name, where the config beats the variable. Only the exact text "stage" selects the
// stage address; "STAGE" and "dev" both give production. With a variable of "prod" and a config of
// "stage", stage wins. When only a Basic credential exists, the key becomes the placeholder text
// "basic-auth" and is not left empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChatProviderResolution,
    ::testing::Values(
        ResolveCase{"defaults", {}, {}, kProd, ""},
        ResolveCase{"config_base_url_as_is", {{"ONDRELAI_BASE_URL", "http://env"}, {"ONDRELAI_ENV", "stage"}},
                    with_config([](auto& c) { c.base_url = "http://given"; }), "http://given", ""},
        ResolveCase{"base_url_variable", {{"ONDRELAI_BASE_URL", "http://env"}}, {}, "http://env", ""},
        ResolveCase{"stage_variable", {{"ONDRELAI_ENV", "stage"}}, {}, kStage, ""},
        ResolveCase{"stage_in_capitals", {{"ONDRELAI_ENV", "STAGE"}}, {}, kProd, ""},
        ResolveCase{"unknown_env", {{"ONDRELAI_ENV", "dev"}}, {}, kProd, ""},
        ResolveCase{"config_env_wins", {{"ONDRELAI_ENV", "prod"}}, with_config([](auto& c) { c.env = "stage"; }), kStage, ""},
        ResolveCase{"key_variable", {{"ONDRELAI_API_KEY", "k"}}, {}, kProd, "k"},
        ResolveCase{"config_key_wins", {{"ONDRELAI_API_KEY", "k"}}, with_config([](auto& c) { c.api_key = "mine"; }), kProd,
                    "mine"},
        ResolveCase{"basic_only_gives_placeholder", {{"ONDRELAI_BASIC_AUTH", "dTpw"}}, {}, kProd, "basic-auth"}),
    [](const auto& info) { return info.param.name; });

// Points providers at a fake controller through the environment. gtest builds a new fixture object
// per test, so request counts start at zero each time.
class ChatProvider : public CleanEnv {
 protected:
  void SetUp() override {
    // Runs first so that whatever the base fixture resets cannot undo the address set on the next
    // line.
    CleanEnv::SetUp();
    base::env::set("ONDRELAI_BASE_URL", controller.base_url());
  }
  // The default config carries no base URL, so the provider finds the controller through the
  // variable. A test that passes its own base URL overrides it.
  std::shared_ptr<OndrelaiProvider> make(ProviderConfig config = {}) {
    return OndrelaiProvider::create("ruvo-alpha", config);
  }
  test_fakes::FakeController controller;
  base::CancelToken token;
};

TEST_F(ChatProvider, RequestBodyMessagesAndHeaders) {
  base::env::set("ONDRELAI_SOURCE", "pellan-cli");
  base::env::set("ONDRELAI_BASIC_AUTH", "env-basic");
  ProviderConfig config;
  // Both kinds of credential and both sources are present at once. The expected header is "Basic
  // cfg-basic", so the config beats the variable and Basic beats the API key.
  config.basic_auth_key = "cfg-basic";
  config.api_key = "sk-key";
  config.temperature = 0.25;
  config.max_tokens = 99;
  auto provider = make(config);
  base::env::set("ONDRELAI_SOURCE", "changed-after");  // the source was fixed at construction
  // The role is set on a finished provider and must still reach the header, so it cannot be baked
  // in at construction.
  provider->set_role("vision");
  controller.script_chat(test_fakes::Answer::chat({}));
  controller.script_chat(test_fakes::Answer::chat({}));

  // The four messages cover the image rule. A user message with a true flag becomes a list of text
  // and image parts. The assistant's flag is ignored. The number 1 counts as true, and missing
  // content turns into empty text. A false flag leaves the content a plain string. The stray
  // tool_call_id has to vanish.
  Json messages = Json::parse(R"([
    {"role":"user","content":"look","include_image":true,"tool_call_id":"x"},
    {"role":"assistant","content":"ok","include_image":true},
    {"role":"user","include_image":1},
    {"role":"user","content":"plain","include_image":false}])");
  // The second tool has no function member. It must go out unchanged, because the provider
  // forwards tools without checking them.
  Json tools = Json::parse(R"([{"type":"function","function":{"name":"click"}},{"type":"function"}])");
  // Unlike the source, the session id is read at each call, so changing it between the two calls
  // changes the header of the second.
  base::env::set("ONDRELAI_SESSION_ID", "s-1");
  provider->chat_with_tools(messages, tools, "UE5H", std::string("be brief"), token);
  base::env::set("ONDRELAI_SESSION_ID", "s-2");
  provider->chat_with_tools(Json::array(), Json::array(), "", std::string(""), token);  // empty: no system message

  auto requests = controller.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/ruvo-controller/v1/chat/completions");
  // The exact text pins member order, the system message placed ahead of the history, and
  // tool_choice being added when tools are given.
  EXPECT_EQ(requests[0].body_json().dump(),
            R"({"model":"ruvo-alpha","messages":[{"role":"system","content":"be brief"},)"
            R"({"role":"user","content":[{"type":"text","text":"look"},{"type":"image_url","image_url":{"url":"data:image/png;base64,UE5H"}}]},)"
            R"({"role":"assistant","content":"ok"},)"
            R"({"role":"user","content":[{"type":"text","text":""},{"type":"image_url","image_url":{"url":"data:image/png;base64,UE5H"}}]},)"
            R"({"role":"user","content":"plain"}],"max_tokens":99,"temperature":0.25,)"
            R"("tools":[{"type":"function","function":{"name":"click"}},{"type":"function"}],"tool_choice":"auto"})");
  EXPECT_EQ(requests[0].header("x-model-role"), "vision");
  EXPECT_EQ(requests[0].header("x-session-id"), "s-1");
  EXPECT_EQ(requests[0].header("x-source"), "pellan-cli");
  EXPECT_EQ(requests[0].header("authorization"), "Basic cfg-basic");
  EXPECT_EQ(requests[1].header("x-session-id"), "s-2");
  EXPECT_EQ(requests[1].body_json()["messages"], Json::array());
}

// The media type in the data URL comes from the VisionInput. The images passed to chat_with_tools
// in the test above went out as PNG.
TEST_F(ChatProvider, VisionMessageCarriesTheImageMediaType) {
  auto provider = make();
  EXPECT_TRUE(provider->supports_vision());
  EXPECT_EQ(provider->_format_vision_message("what is this", VisionInput("QUJD", "image/jpeg")).dump(),
            R"({"role":"user","content":[{"type":"text","text":"what is this"},)"
            R"({"type":"image_url","image_url":{"url":"data:image/jpeg;base64,QUJD"}}]})");
}

TEST_F(ChatProvider, AuthorizationOfEachRequest) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> env;
    std::string api_key;
    std::string authorization;
  };
  // The rows give a key alone, a Basic variable alone, and both together, where Basic wins.
  for (const auto& c : std::vector<Case>{
           {"bearer_key_without_basic", {}, "sk-1", "Bearer sk-1"},
           {"only_basic_variable", {{"ONDRELAI_BASIC_AUTH", "dXNlcjprZXk="}}, "", "Basic dXNlcjprZXk="},
           {"basic_variable_beats_key", {{"ONDRELAI_BASIC_AUTH", "b"}, {"ONDRELAI_API_KEY", "k"}}, "", "Basic b"}}) {
    for (const auto& [k, v] : c.env) base::env::set(k, v);
    ProviderConfig config;
    config.api_key = c.api_key;
    auto provider = make(config);
    // The variables are removed once the provider exists. A correct header afterwards proves the
    // credential was stored at construction and is not looked up per request. It also keeps one
    // row from affecting the next.
    for (const auto& [k, v] : c.env) base::env::unset(k);
    controller.script_chat(test_fakes::Answer::chat({}));
    controller.script_chat(test_fakes::Answer::chat({}));
    provider->chat_with_tools(Json::array(), Json::array(), "", std::nullopt, token);
    provider->chat_with_tools(Json::array(), Json::array(), "", std::nullopt, token);
    // The record grows across the rows, so only its last two entries belong to the current one: in
    // the third row these are indexes 4 and 5. The ASSERT above the loop keeps the unsigned
    // subtraction from wrapping.
    auto requests = controller.requests();
    ASSERT_GE(requests.size(), 2u) << c.name;
    for (std::size_t i = requests.size() - 2; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].header("authorization"), c.authorization) << c.name;
      EXPECT_EQ(requests[i].header("x-model-role"), "reasoning") << c.name;
    }
  }
}

// The URL ends in a slash and the path begins after it, so plain concatenation would yield two
// slashes and a path the expectation rejects.
TEST_F(ChatProvider, BaseUrlEndingInASlashIsJoinedWithoutDoublingIt) {
  ProviderConfig config;
  config.base_url = controller.base_url() + "/";
  auto provider = make(config);
  // One tool call is scripted so that a result of size 1 shows the answer was read. An empty list
  // could also mean a timeout.
  controller.script_chat(test_fakes::Answer::chat({{"a", "{}"}}));
  EXPECT_EQ(provider->chat_with_tools(Json::array(), Json::array(), "", std::nullopt, token).size(), 1u);
  EXPECT_EQ(controller.requests().at(0).path, "/ruvo-controller/v1/chat/completions");
}

// Arguments are handed on as the text the model wrote. The space in {"x": 1} proves it, since
// parsing and dumping again would drop it.
TEST_F(ChatProvider, ToolCallsInReplyOrderWithUndecodedArguments) {
  auto provider = make();
  controller.script_chat(test_fakes::Answer::chat({{"a", R"({"x": 1})"}, {"b", "{}"}, {"c", R"({"y":"é"})"}}));
  controller.script_chat(test_fakes::Answer::chat({}));
  Json calls = provider->chat_with_tools(Json::array(), Json::array(), "", std::nullopt, token);
  EXPECT_EQ(calls.dump(), R"([{"name":"a","arguments":"{\"x\": 1}"},{"name":"b","arguments":"{}"},)"
                          R"({"name":"c","arguments":"{\"y\":\"é\"}"}])");
  EXPECT_EQ(provider->chat_with_tools(Json::array(), Json::array(), "", std::nullopt, token), Json::array());
}

TEST_F(ChatProvider, AnswerHeadersSetScaleAndPromptFormat) {
  auto provider = make();
  // A common base for the answers below. with_header must give a changed copy, because the second
  // entry queues this object and expects it to carry no headers.
  auto chat = test_fakes::Answer::chat({});
  controller.script_chat(chat.with_header("x-coordinate-scale", "1000").with_header("x-prompt-format", "xml"));
  controller.script_chat(chat);
  controller.script_chat(chat.with_header("x-coordinate-scale", "1000"));
  controller.script_chat(chat.with_header("x-coordinate-scale", "none"));
  controller.script_chat(chat.with_header("x-coordinate-scale", "1000"));
  controller.script_chat(chat.with_header("x-coordinate-scale", "None"));
  controller.script_chat(chat.with_header("x-coordinate-scale", "1.5"));
  // The queue is consumed in order, so the meaning of each call depends on how many came before
  // it.
  auto call = [&] { return provider->chat_with_tools(Json::array(), Json::array(), "", std::nullopt, token); };

  EXPECT_EQ(provider->prompt_format(), "plain");
  EXPECT_EQ(provider->coordinate_scale_factor(), std::nullopt);
  call();
  EXPECT_EQ(provider->coordinate_scale_factor(), 1000);
  EXPECT_EQ(provider->prompt_format(), "xml");
  call();  // no headers: the scale clears, the format stays
  EXPECT_EQ(provider->coordinate_scale_factor(), std::nullopt);
  EXPECT_EQ(provider->prompt_format(), "xml");
  // Sets the scale to 1000 again, and the next answer, "none", clears it. Without this step the
  // scale would already be empty and the clearing would prove nothing.
  call();
  call();
  EXPECT_EQ(provider->coordinate_scale_factor(), std::nullopt);
  call();
  // "None" with a capital is neither the clearing word nor a number, and "1.5" is not a whole
  // number, so both answers make the call throw.
  EXPECT_THROW(call(), std::invalid_argument);
  EXPECT_THROW(call(), std::invalid_argument);
  EXPECT_EQ(provider->coordinate_scale_factor(), 1000);  // a failed parse keeps what was there
}

TEST_F(ChatProvider, DeadlineGivesAnEmptyListCancellationPassesThrough) {
  ProviderConfig config;
  // Short enough to keep the test quick. The bound of 500 ms below leaves 300 ms for scheduling.
  config.timeout = 0.2;
  auto provider = make(config);
  controller.script_chat(test_fakes::Answer::hang());
  auto start = std::chrono::steady_clock::now();
  // The return value is the same as for a reply without tools, so the log line is what tells a
  // timeout apart. Each capture must be ended before the next one begins.
  testing::internal::CaptureStderr();
  EXPECT_EQ(provider->chat_with_tools(Json::array(), Json::array(), "", std::nullopt, token), Json::array());
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_NE(log.find("Ondrelai request timed out (role=reasoning, timeout=0.2s)"), std::string::npos) << log;
  EXPECT_EQ(log.find("chat_with_tools error"), std::string::npos) << log;

  controller.script_chat(test_fakes::Answer::hang());
  auto slow = make();  // 30 s deadline
  base::CancelToken run;
  std::thread canceller([&] {
    // The timed-out request is already in the record, so the count to wait for is 2. Waiting makes
    // sure the cancel hits a request that has arrived, and the five seconds keep the thread from
    // blocking forever.
    controller.wait_for_requests(2, std::chrono::seconds(5));
    run.cancel();
  });
  testing::internal::CaptureStderr();
  // The macro catches the exception, so the join below is reached. Leaving the scope with a thread
  // not yet joined would end the process.
  EXPECT_THROW(slow->chat_with_tools(Json::array(), Json::array(), "", std::nullopt, run), base::Cancelled);
  std::string cancelled_log = testing::internal::GetCapturedStderr();
  canceller.join();
  // Cancellation is the caller's own wish, so it is logged neither as a timeout nor as an error.
  EXPECT_EQ(cancelled_log.find("timed out"), std::string::npos) << cancelled_log;
  EXPECT_EQ(cancelled_log.find("chat_with_tools error"), std::string::npos) << cancelled_log;
}

TEST_F(ChatProvider, ClientErrorIsRaisedServerErrorIsRetried) {
  auto provider = make();
  controller.script_chat(test_fakes::Answer::text(400, "bad request"));
  EXPECT_THROW(provider->chat_with_tools(Json::array(), Json::array(), "", std::nullopt, token), std::runtime_error);
  // A single request shows that status 400 was not tried again.
  EXPECT_EQ(controller.requests().size(), 1u);

  // The first answer makes the provider send again and the second satisfies it. The caller sees
  // only the success, and the total becomes 1 + 2 = 3 requests.
  controller.script_chat(test_fakes::Answer::text(503, "busy"));
  controller.script_chat(test_fakes::Answer::chat({{"done", "{}"}}));
  Json calls = provider->chat_with_tools(Json::array(), Json::array(), "", std::nullopt, token);
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(controller.requests().size(), 3u);
}

// Messages are formatted before anything is sent, so a bad history costs no request. No answer is
// scripted, because none should be needed.
TEST_F(ChatProvider, PlainMessageWithoutRoleFailsBeforeSending) {
  auto provider = make();
  EXPECT_THROW(provider->chat_with_tools(Json::parse(R"([{"content":"x"}])"), Json::array(), "", std::nullopt, token),
               std::out_of_range);
  EXPECT_TRUE(controller.requests().empty());
}

TEST_F(ChatProvider, LogLinesNameToolsButNeverCredentials) {
  base::env::set("ONDRELAI_SESSION_ID", "session-private");
  ProviderConfig config;
  config.api_key = "sk-secret-123";
  config.basic_auth_key = "YmVolDRug3JhqnR3";
  auto provider = make(config);
  // Three answers give the three endings that are logged: a tool call, an error and a reply
  // holding only text.
  controller.script_chat(test_fakes::Answer::chat({{"click", "{}"}}));
  controller.script_chat(test_fakes::Answer::text(400, "nope"));
  controller.script_chat(test_fakes::Answer::json(Json::parse(
      R"({"choices":[{"index":0,"message":{"role":"assistant","content":"I would click."},"finish_reason":"stop"}]})")));
  // A tool without a name is logged as '?', so a malformed entry cannot break the log line.
  Json tools = Json::parse(R"([{"function":{"name":"click"}},{"function":{}}])");
  // One capture spans all three calls, so the secrets are searched for in the start, done and
  // error lines alike.
  testing::internal::CaptureStderr();
  provider->chat_with_tools(Json::array(), tools, "", std::nullopt, token);
  // Catching the error here lets the third call run and the capture be closed.
  EXPECT_ANY_THROW(provider->chat_with_tools(Json::array(), tools, "", std::nullopt, token));
  Json text_only = provider->chat_with_tools(Json::array(), tools, "", std::nullopt, token);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(text_only, Json::array());  // text content is not a tool call
  EXPECT_NE(log.find("chat_with_tools done | model=ruvo-alpha role=reasoning tool_calls=0"), std::string::npos) << log;
  EXPECT_NE(log.find("chat_with_tools start | model=ruvo-alpha role=reasoning tools=['click', '?'] base_url=" +
                     controller.base_url()),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("chat_with_tools done | model=ruvo-alpha role=reasoning tool_calls=1"), std::string::npos) << log;
  EXPECT_NE(log.find("chat_with_tools error | model=ruvo-alpha role=reasoning"), std::string::npos) << log;
  for (const char* secret : {"sk-secret-123", "YmVolDRug3JhqnR3", "session-private"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

// ---- the model wrappers ----------------------------------------------------

class ModelWrappers : public ChatProvider {};

// The wrappers are built without arguments and find the controller through the fixture's variable.
// Each owns a provider, so role, temperature and prompt format of one do not touch the other.
TEST_F(ModelWrappers, RolesDefaultsAndSeparateProviders) {
  agent::models::ReasoningModel reasoning;
  agent::models::VisionModel vision;
  EXPECT_EQ(reasoning.model, "ruvo-alpha");
  EXPECT_EQ(reasoning.timeout, 30.0);
  EXPECT_EQ(reasoning.prompt_format(), "plain");
  EXPECT_EQ(vision.coordinate_scale_factor(), std::nullopt);
  // The role is read from the concrete class, so the base pointer is cast. The check that follows
  // must stop the test on null, since the pointer is used right after it.
  auto* vision_provider = dynamic_cast<OndrelaiProvider*>(vision.provider().get());
  ASSERT_NE(vision_provider, nullptr);
  EXPECT_EQ(vision_provider->role(), "vision");
  EXPECT_EQ(vision_provider->config.temperature, 0.0);
  EXPECT_EQ(vision_provider->config.max_tokens, 2048);

  controller.script_chat(test_fakes::Answer::chat({{"decide", "{}"}}).with_header("x-prompt-format", "markdown"));
  // The message asks for an image but the image text is empty, so its content stays a plain
  // string.
  Json calls = reasoning.chat_with_tools(Json::parse(R"([{"role":"user","content":"go","include_image":true}])"),
                                         Json::array(), "", std::nullopt, token);
  EXPECT_EQ(calls.size(), 1u);
  auto request = controller.requests().at(0);
  EXPECT_EQ(request.header("x-model-role"), "reasoning");
  // The wrapper sends its own defaults, 0.3 and 8000, and not the registry's reasoning temperature
  // of 0.6 or the config's limit of 2048.
  EXPECT_EQ(request.body_json()["temperature"], 0.3);
  EXPECT_EQ(request.body_json()["max_tokens"], 8000);
  EXPECT_EQ(request.body_json()["messages"].dump(), R"([{"role":"user","content":"go"}])");  // no image given
  EXPECT_EQ(reasoning.prompt_format(), "markdown");  // read through to the provider
}

// An empty provider name means detection, while any other name must match exactly. An empty model
// name is kept and sent as it is, not replaced by the default model.
TEST_F(ModelWrappers, ProviderNamesAndEmptyModel) {
  agent::models::ReasoningModel::Args args;
  args.provider = "";
  args.model = "";
  agent::models::ReasoningModel detected(args);
  EXPECT_EQ(detected.model, "");
  args.provider = "ondrelai";
  agent::models::ReasoningModel explicit_type(args);
  EXPECT_THROW(agent::models::ReasoningModel({.provider = "openai"}), std::invalid_argument);
  EXPECT_THROW(agent::models::VisionModel({.provider = "ONDRELAI"}), std::invalid_argument);

  controller.script_chat(test_fakes::Answer::chat({}));
  explicit_type.chat_with_tools(Json::array(), Json::array(), "", std::nullopt, token);
  EXPECT_EQ(controller.requests().at(0).body_json()["model"], "");

  agent::models::VisionModel::Args vargs;
  vargs.timeout = 60.0;
  vargs.env = "stage";
  vargs.base_url = std::nullopt;
  // The fixture's address variable ranks above the environment name. Unless it is removed, "stage"
  // would have no effect.
  base::env::unset("ONDRELAI_BASE_URL");
  agent::models::VisionModel staged(vargs);
  EXPECT_EQ(staged.provider()->config.base_url, kStage);
  EXPECT_EQ(staged.timeout, 60.0);
}

}  // namespace
