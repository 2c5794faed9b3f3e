#pragma once
// The one channel through which a host hands its services and run settings to
// the agent graph, and through which every node reads them back. The agent
// library never includes its hosts: the browser, the models, the step client,
// the store, the loggers, the dispatchers and the DevTools captures reach the
// nodes only through the run configuration.
//
// The run configuration keeps the services under their key texts (some nodes
// read single entries by key), each an `std::any`: an empty `any` is none,
// service entries hold `std::shared_ptr<Interface>`, settings hold their plain
// value (`std::string`, `std::int64_t`, `bool`). The services stay owned by
// the host; the configuration shares them.

#include "agent/store_protocol.hpp"

#include <any>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace agent {
class BrowserActions;
class LoggerProtocol;
class TimeLogger;
class StepClient;
class StepLogger;
class ToolDispatcherProtocol;
class CustomEventProtocol;
class DevToolsNetworkProtocol;
class DevToolsConsoleProtocol;
class DevToolsPerformanceProtocol;
class DevToolsCookieProtocol;
class DevToolsStorageProtocol;
class DevToolsClipboardProtocol;
class DevToolsWebSocketProtocol;
class DevToolsSSEProtocol;
namespace models {
class ReasoningModel;
class VisionModel;
}  // namespace models
}  // namespace agent

namespace agent::graph {

// The service mapping of a run configuration: key texts to values, in the
// order they were first written.
class Configurable {
 public:
  // The entry under `key`, or nullptr when the key is absent. An entry that
  // holds an empty `any` is present and none.
  const std::any* find(std::string_view key) const;
  // Replaces the value of an existing key in place; a new key goes last.
  void set(std::string key, std::any value);
  void erase(std::string_view key);
  std::vector<std::string> keys() const;
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<std::pair<std::string, std::any>> entries_;
};

// The run-configuration record that the graph hands to every node.
struct RunnableConfig {
  std::optional<Configurable> configurable;  // empty: the entry is absent
  std::int64_t recursion_limit = 1000;

  // The thread under which the graph's checkpointer files the run's states:
  // the "thread_id" entry, or "default" when it is missing or none.
  std::string thread_id() const;
};

// The typed view of the service mapping that a node works with. Every field
// shares its service with the mapping; nothing is copied or owned here.
struct GraphConfig {
  std::shared_ptr<BrowserActions> browser;
  std::shared_ptr<models::ReasoningModel> reasoning_model;
  std::shared_ptr<models::VisionModel> vision_model;
  std::shared_ptr<models::ReasoningModel> page_observer_model;  // the reasoning model when the host gave none
  std::shared_ptr<StepClient> step_client;
  std::shared_ptr<LoggerProtocol> logger{};
  std::shared_ptr<TimeLogger> timer{};
  // Settings are optional because a hand-built mapping may hold none for
  // them; the defaults apply only when the key is missing.
  std::optional<std::int64_t> wait_after_action_ms = 500;
  std::optional<std::string> thread_id = "default";
  std::optional<bool> debug = false;
  std::optional<std::string> screenshot_dir = "screenshots";
  std::optional<std::string> run_id = "run";
  std::optional<std::string> test_id = "test";
  std::shared_ptr<StepLogger> step_logger{};
  std::shared_ptr<CustomEventProtocol> custom_event_dispatcher{};
  std::shared_ptr<StoreProtocol> store{};
  std::optional<std::string> global_context{};
  std::optional<std::string> local_context{};
  std::shared_ptr<ToolDispatcherProtocol> tool_dispatcher{};
  std::shared_ptr<ToolDispatcherProtocol> query_dispatcher{};
  std::optional<bool> clean_start = false;
  std::optional<bool> enable_task_skills = false;
  std::optional<bool> enable_visualizer = false;
  // A checkpoint plan computed ahead of time for a child agent; its type is
  // the planning nodes' and the child-agent host's concern.
  std::any cm_init_task{};
  std::shared_ptr<DevToolsNetworkProtocol> devtools_network{};
  std::shared_ptr<DevToolsConsoleProtocol> devtools_console{};
  std::shared_ptr<DevToolsPerformanceProtocol> devtools_performance{};
  std::shared_ptr<DevToolsCookieProtocol> devtools_cookies{};
  std::shared_ptr<DevToolsStorageProtocol> devtools_storage{};
  std::any api_calls{};
  std::any api_dispatcher{};
  std::shared_ptr<DevToolsClipboardProtocol> devtools_clipboard{};
  std::shared_ptr<DevToolsWebSocketProtocol> devtools_websocket{};
  std::shared_ptr<DevToolsSSEProtocol> devtools_sse{};
  std::optional<std::string> bug_detection = "off";  // "off", "stop" or "continue"
};

// The named options of `create_graph_config`, with its defaults.
struct GraphConfigOptions {
  std::shared_ptr<StepClient> step_client;  // always given
  std::shared_ptr<models::ReasoningModel> page_observer_model{};
  std::shared_ptr<LoggerProtocol> logger{};
  std::shared_ptr<TimeLogger> timer{};
  std::int64_t wait_after_action_ms = 500;
  std::string thread_id = "default";
  bool debug = false;
  std::string screenshot_dir = "screenshots";
  std::string run_id = "run";
  std::string test_id = "test";
  std::int64_t recursion_limit = 1000;
  std::shared_ptr<StepLogger> step_logger{};
  std::shared_ptr<CustomEventProtocol> custom_event_dispatcher{};
  std::shared_ptr<StoreProtocol> store{};
  std::optional<std::string> global_context{};
  std::optional<std::string> local_context{};
  std::shared_ptr<ToolDispatcherProtocol> tool_dispatcher{};
  std::shared_ptr<ToolDispatcherProtocol> query_dispatcher{};
  bool clean_start = false;
  bool enable_task_skills = false;
  bool enable_visualizer = false;
  std::shared_ptr<DevToolsNetworkProtocol> devtools_network{};
  std::shared_ptr<DevToolsConsoleProtocol> devtools_console{};
  std::shared_ptr<DevToolsPerformanceProtocol> devtools_performance{};
  std::shared_ptr<DevToolsCookieProtocol> devtools_cookies{};
  std::shared_ptr<DevToolsStorageProtocol> devtools_storage{};
  std::any api_calls{};
  std::any api_dispatcher{};
  std::shared_ptr<DevToolsClipboardProtocol> devtools_clipboard{};
  std::shared_ptr<DevToolsWebSocketProtocol> devtools_websocket{};
  std::shared_ptr<DevToolsSSEProtocol> devtools_sse{};
  std::any cm_init_task{};
  std::string bug_detection = "off";
};

// The in-process fallback store of a run that got none from its host. Keys
// keep the order in which they were first stored. Guarded by one mutex,
// because the parallel branches of a graph step run on threads.
class DefaultStore final : public StoreProtocol {
 public:
  DefaultStore();
  ~DefaultStore() override;
  Json get(const base::CancelToken& token, const std::string& key) override;
  void set(const base::CancelToken& token, const std::string& key, const Json& value) override;
  bool has(const base::CancelToken& token, const std::string& key) override;
  std::vector<std::string> keys(const base::CancelToken& token) override;
  Json get_all(const base::CancelToken& token) override;
  void delete_(const base::CancelToken& token, const std::string& key) override;

 private:
  std::mutex mutex_;
  std::unique_ptr<Json> data_;
};

// The run configuration of one graph run: the 35 service entries under
// "configurable" and the step budget. A run without a store gets a new, empty
// `DefaultStore` of its own. Nothing is checked: a missing browser or model
// surfaces at the first node's `get_graph_config`.
RunnableConfig create_graph_config(std::shared_ptr<BrowserActions> browser,
                                   std::shared_ptr<models::ReasoningModel> reasoning_model,
                                   std::shared_ptr<models::VisionModel> vision_model, GraphConfigOptions options);

// The typed view of `config` (nullptr: none). Throws std::invalid_argument
// "Browser is not configured", "Reasoning model is not configured", "Vision
// model is not configured", "Store is not configured" or "StepClient is not
// configured", the first missing one in that order. A key present with none
// gives none in the record; a missing key gives the field's default.
// A service entry of the wrong type throws std::bad_any_cast.
GraphConfig get_graph_config(const RunnableConfig* config);
inline GraphConfig get_graph_config(const RunnableConfig& config) { return get_graph_config(&config); }

}  // namespace agent::graph
