/*
 * Exercises the path from services and options to a configurable mapping (create_graph_config) and
 * from a mapping to a typed GraphConfig (get_graph_config), which throws std::invalid_argument
 * when a required service is missing. Tests start from a created configuration or from a mapping
 * built by hand, alter single keys and read the record back. A key holding an empty std::any is an
 * explicit none: a required service then counts as missing, while an optional setting stays
 * nullopt instead of taking its default. The fallback DefaultStore is tested on its own at the
 * end.
 */
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "agent/browser_protocol.hpp"
#include "agent/graph/graph_config.hpp"
#include "base/concurrency.hpp"

using namespace agent::graph;
using agent::Json;

namespace {

// The configuration only holds services by reference and never calls them, so
// a distinct opaque object stands in for each service whose type it names.
template <class T>
std::shared_ptr<T> opaque() {
  // The aliasing constructor shares ownership of the int while pointing at its address as a T, so
  // releasing the last copy frees the int and T may stay an incomplete type. Objects alive
  // together have different addresses, which the pointer comparisons rely on. The result may be
  // copied and compared but not dereferenced.
  auto owner = std::make_shared<int>(0);
  return std::shared_ptr<T>(owner, reinterpret_cast<T*>(owner.get()));
}

struct Services {
  std::shared_ptr<agent::BrowserActions> browser = std::make_shared<agent::BrowserActions>();
  std::shared_ptr<agent::models::ReasoningModel> reasoning = opaque<agent::models::ReasoningModel>();
  std::shared_ptr<agent::models::VisionModel> vision = opaque<agent::models::VisionModel>();
  std::shared_ptr<agent::StepClient> client = opaque<agent::StepClient>();
  std::shared_ptr<agent::StoreProtocol> store = std::make_shared<DefaultStore>();
};

// Sets just the five required services, so any other value in a record read from this mapping
// comes from get_graph_config itself.
Configurable full_mapping(const Services& s) {
  Configurable c;
  c.set("browser", s.browser);
  c.set("reasoning_model", s.reasoning);
  c.set("vision_model", s.vision);
  c.set("store", s.store);
  c.set("step_client", s.client);
  return c;
}

struct MissingCase {
  const char* name;
  std::vector<const char*> drop;  // keys removed from a complete mapping
  const char* message;
};

class MissingService : public testing::TestWithParam<MissingCase> {};

// Dropping two keys at once shows which check runs first: with both store and browser gone, the
// message must name the browser. The text is compared as a whole, so rewording an error means
// updating the table below.
TEST_P(MissingService, TheFirstMissingServiceInOrderIsReported) {
  Services s;
  RunnableConfig config;
  config.configurable = full_mapping(s);
  for (const char* key : GetParam().drop) config.configurable->erase(key);
  try {
    get_graph_config(config);
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    GraphConfig, MissingService,
    testing::Values(MissingCase{"browser", {"browser"}, "Browser is not configured"},
                    MissingCase{"browser_before_store", {"store", "browser"}, "Browser is not configured"},
                    MissingCase{"reasoning", {"reasoning_model", "step_client"}, "Reasoning model is not configured"},
                    MissingCase{"vision", {"vision_model"}, "Vision model is not configured"},
                    MissingCase{"store_before_client", {"store", "step_client"}, "Store is not configured"},
                    MissingCase{"client", {"step_client"}, "StepClient is not configured"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GraphConfig, NoConfigurationOrAnEmptyOneLacksTheBrowser) {
  RunnableConfig without;
  RunnableConfig empty;
  empty.configurable.emplace();
  for (const RunnableConfig* c : std::vector<const RunnableConfig*>{nullptr, &without, &empty}) {
    EXPECT_THROW(
        {
          try {
            get_graph_config(c);
          } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Browser is not configured");
            // Rethrown so that EXPECT_THROW still sees the exception after its message has been
            // checked; swallowing it would fail the assertion.
            throw;
          }
        },
        std::invalid_argument);
  }
}

TEST(GraphConfig, NoneAsAServiceCountsAsMissing) {
  Services s;
  RunnableConfig config;
  config.configurable = full_mapping(s);
  // The key stays present with an empty value, so a check for the key alone would let this mapping
  // through.
  config.configurable->set("vision_model", std::any());
  EXPECT_THROW(get_graph_config(config), std::invalid_argument);
}

TEST(GraphConfig, CreatedConfigurationHoldsAllKeysInOrderAndTheDefaults) {
  Services s;
  RunnableConfig config = create_graph_config(s.browser, s.reasoning, s.vision, {.step_client = s.client});
  ASSERT_TRUE(config.configurable);
  // Compared element by element, so adding, removing or moving a key in create_graph_config breaks
  // this list until it is changed in the same position.
  const std::vector<std::string> expected{
      "browser", "reasoning_model", "vision_model", "page_observer_model", "logger", "timer",
      "wait_after_action_ms", "thread_id", "debug", "screenshot_dir", "run_id", "test_id", "step_logger",
      "custom_event_dispatcher", "store", "global_context", "local_context", "tool_dispatcher", "query_dispatcher",
      "clean_start", "enable_task_skills", "enable_visualizer", "devtools_network", "devtools_console",
      "devtools_performance", "devtools_cookies", "devtools_storage", "api_calls", "api_dispatcher",
      "devtools_clipboard", "devtools_websocket", "devtools_sse", "bug_detection", "step_client", "cm_init_task"};
  EXPECT_EQ(config.configurable->keys(), expected);
  EXPECT_EQ(config.recursion_limit, 1000);
  // The mapping itself carries an empty value for this key; the reasoning model takes its place
  // only in the record read from it below.
  EXPECT_FALSE(config.configurable->find("page_observer_model")->has_value());
  EXPECT_EQ(std::any_cast<std::string>(*config.configurable->find("thread_id")), "default");

  GraphConfig g = get_graph_config(config);
  EXPECT_EQ(g.browser, s.browser);
  EXPECT_EQ(g.step_client, s.client);
  EXPECT_EQ(g.page_observer_model, s.reasoning);  // the very object
  EXPECT_EQ(g.wait_after_action_ms, 500);
  EXPECT_EQ(g.thread_id, "default");
  EXPECT_EQ(g.debug, false);
  EXPECT_EQ(g.screenshot_dir, "screenshots");
  EXPECT_EQ(g.run_id, "run");
  EXPECT_EQ(g.test_id, "test");
  EXPECT_EQ(g.bug_detection, "off");
  EXPECT_EQ(g.global_context, std::nullopt);
  EXPECT_EQ(g.clean_start, false);
}

TEST(GraphConfig, EveryCallWithoutAStoreGetsItsOwnFallbackStore) {
  Services s;
  RunnableConfig a = create_graph_config(s.browser, s.reasoning, s.vision, {.step_client = s.client});
  RunnableConfig b = create_graph_config(s.browser, s.reasoning, s.vision, {.step_client = s.client});
  // Both stores are kept alive at once, so the inequality below cannot be upset by a freed address
  // being used again.
  auto store_a = get_graph_config(a).store;
  auto store_b = get_graph_config(b).store;
  ASSERT_TRUE(store_a && store_b);
  EXPECT_NE(store_a, store_b);
  EXPECT_NE(dynamic_cast<DefaultStore*>(store_a.get()), nullptr);
  base::CancelToken t;
  EXPECT_TRUE(store_a->keys(t).empty());

  RunnableConfig given =
      create_graph_config(s.browser, s.reasoning, s.vision, {.step_client = s.client, .store = s.store});
  EXPECT_EQ(get_graph_config(given).store, s.store);
}

// Zero and the empty string are real values: 0 must not become the default of 500, nor an empty
// context become nullopt. Defaults therefore have to depend on whether a value was given, not on
// its truth.
TEST(GraphConfig, GivenOptionsPassThroughUnchangedFalsyOnesIncluded) {
  Services s;
  auto observer = opaque<agent::models::ReasoningModel>();
  RunnableConfig config = create_graph_config(s.browser, s.reasoning, s.vision,
                                              {.step_client = s.client,
                                               .page_observer_model = observer,
                                               .wait_after_action_ms = 0,
                                               .thread_id = "child-7",
                                               .recursion_limit = 40,
                                               .global_context = "",
                                               .clean_start = true,
                                               .bug_detection = "stop"});
  EXPECT_EQ(config.recursion_limit, 40);
  GraphConfig g = get_graph_config(config);
  EXPECT_EQ(g.page_observer_model, observer);
  EXPECT_EQ(g.wait_after_action_ms, 0);
  EXPECT_EQ(g.thread_id, "child-7");
  EXPECT_EQ(g.global_context, "");
  EXPECT_EQ(g.clean_start, true);
  EXPECT_EQ(g.bug_detection, "stop");
}

TEST(GraphConfig, HandBuiltMappingNoneStaysNoneAndMissingTakesTheDefault) {
  Services s;
  RunnableConfig config;
  config.configurable = full_mapping(s);
  GraphConfig missing = get_graph_config(config);
  EXPECT_EQ(missing.wait_after_action_ms, 500);
  EXPECT_EQ(missing.bug_detection, "off");

  // Going from an absent key to an empty value changes the result from 500 to nullopt, so an
  // explicit none overrides the default.
  config.configurable->set("wait_after_action_ms", std::any());
  config.configurable->set("bug_detection", std::any());
  config.configurable->set("unrelated", std::string("ignored"));
  GraphConfig none = get_graph_config(config);
  EXPECT_EQ(none.wait_after_action_ms, std::nullopt);
  EXPECT_EQ(none.bug_detection, std::nullopt);

  // A changed record does not reach the mapping or the next record.
  none.thread_id = "changed";
  EXPECT_EQ(get_graph_config(config).thread_id, "default");
}

TEST(GraphConfig, TheThreadOfTheRunsCheckpoints) {
  struct Case {
    const char* name;
    std::function<void(RunnableConfig&)> arrange;
    std::string thread;
  };
  const Case cases[] = {
      {"no_mapping", [](RunnableConfig& c) { c.configurable.reset(); }, "default"},
      {"key_missing", [](RunnableConfig& c) { c.configurable->erase("thread_id"); }, "default"},
      {"none", [](RunnableConfig& c) { c.configurable->set("thread_id", std::any()); }, "default"},
      {"given", [](RunnableConfig& c) { c.configurable->set("thread_id", std::string("child-3")); }, "child-3"},
  };
  for (const Case& k : cases) {
    RunnableConfig c;
    c.configurable.emplace();
    // Every case starts from "other", which none of them expects, so a pass shows that the arrange
    // step took effect and that thread_id() follows the mapping.
    c.configurable->set("thread_id", std::string("other"));
    k.arrange(c);
    EXPECT_EQ(c.thread_id(), k.thread) << k.name;
  }
}

TEST(DefaultStore, KeepsFirstWriteOrderLastValueAndSnapshots) {
  DefaultStore store;
  base::CancelToken t;
  EXPECT_TRUE(store.get(t, "missing").is_null());
  EXPECT_FALSE(store.has(t, "missing"));
  store.delete_(t, "missing");  // no error
  store.set(t, "a", 1);
  store.set(t, "b", Json{{"n", 2}});
  store.set(t, "a", "second");
  EXPECT_EQ(store.get(t, "a"), "second");
  EXPECT_EQ(store.keys(t), (std::vector<std::string>{"a", "b"}));
  store.delete_(t, "a");
  EXPECT_FALSE(store.has(t, "a"));
  // Deleting a forgot its position, so writing it again puts it after b, whereas the overwrite
  // above kept it first.
  store.set(t, "a", 3);
  EXPECT_TRUE(store.has(t, "a"));
  EXPECT_EQ(store.keys(t), (std::vector<std::string>{"b", "a"}));
  Json all = store.get_all(t);
  // The dump follows write order, b before a, so this also requires a Json type that does not sort
  // its keys.
  EXPECT_EQ(all.dump(), R"({"b":{"n":2},"a":3})");
  // Editing the returned object must leave the store alone: b is erased and c added in the copy
  // only.
  all.erase("b");
  all["c"] = 4;
  EXPECT_TRUE(store.has(t, "b"));
  EXPECT_FALSE(store.has(t, "c"));
}

}  // namespace
