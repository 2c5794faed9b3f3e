/*
 * Carries the host's services and settings through a type-erased list and back.
 * create_graph_config boxes each one under its key text, and get_graph_config unboxes them into
 * typed fields through the read overloads. Key text and stored type have to agree on both sides,
 * so a new entry needs a matching set and read. The fallback store that is added when the host
 * gives none locks each operation separately.
 */
#include "agent/graph/graph_config.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace agent::graph {

// A linear search that returns a pointer into the vector, so a later set of a new key or an erase
// can leave that pointer dangling.
const std::any* Configurable::find(std::string_view key) const {
  for (const auto& [k, v] : entries_) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Overwriting in place keeps keys unique, which find relies on because it stops at the first
// match.
void Configurable::set(std::string key, std::any value) {
  for (auto& [k, v] : entries_) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

// An absent key is no error; the list simply stays as it is.
void Configurable::erase(std::string_view key) {
  std::erase_if(entries_, [&](const auto& e) { return e.first == key; });
}

std::vector<std::string> Configurable::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.first);
  return out;
}

// Starts as an empty object rather than null, so get_all on an unused store gives {}.
DefaultStore::DefaultStore() : data_(std::make_unique<Json>(Json::object())) {}
// Defined here because destroying the unique_ptr needs the complete Json type.
DefaultStore::~DefaultStore() = default;

// Returns a copy made under the lock. An absent key gives null, just as a stored null does; has
// tells the two apart. A has followed by a get takes the lock twice, so another thread may change
// the entry in between.
Json DefaultStore::get(const base::CancelToken&, const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = data_->find(key);
  return it == data_->end() ? Json() : *it;
}

void DefaultStore::set(const base::CancelToken&, const std::string& key, const Json& value) {
  std::lock_guard lock(mutex_);
  (*data_)[key] = value;
}

bool DefaultStore::has(const base::CancelToken&, const std::string& key) {
  std::lock_guard lock(mutex_);
  return data_->contains(key);
}

std::vector<std::string> DefaultStore::keys(const base::CancelToken&) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(data_->size());
  for (auto it = data_->begin(); it != data_->end(); ++it) out.push_back(it.key());
  return out;
}

// Copies the whole object, so the caller can walk it after the lock is released.
Json DefaultStore::get_all(const base::CancelToken&) {
  std::lock_guard lock(mutex_);
  return *data_;
}

void DefaultStore::delete_(const base::CancelToken&, const std::string& key) {
  std::lock_guard lock(mutex_);
  data_->erase(key);
}

namespace {

// Settings travel as their plain value, none as an empty `any`.
template <class T>
std::any setting(const std::optional<T>& v) {
  // The optional is unwrapped first; boxed as it is, it would count as a value even when empty,
  // and its type would not match the cast in read.
  return v ? std::any(*v) : std::any();
}
// A null pointer becomes an empty any, so one has_value test recognizes a missing service.
template <class T>
std::any service(const std::shared_ptr<T>& p) {
  return p ? std::any(p) : std::any();
}

// any_cast matches types exactly: the entry must hold a shared_ptr to the interface itself, and
// one to a derived class throws. A missing key leaves the field untouched.
template <class T>
void read(const Configurable& m, std::string_view key, std::shared_ptr<T>& field) {
  const std::any* v = m.find(key);
  if (v == nullptr) return;
  field = v->has_value() ? std::any_cast<std::shared_ptr<T>>(*v) : nullptr;
}

// Keeps three cases apart. For wait_after_action_ms with its default of 500, a missing key leaves
// 500, an empty any gives none, and a stored 250 gives 250.
template <class T>
void read(const Configurable& m, std::string_view key, std::optional<T>& field) {
  const std::any* v = m.find(key);
  if (v == nullptr) return;
  if (!v->has_value()) {
    field.reset();
  } else if constexpr (std::is_same_v<T, std::string>) {
    // A string literal put into an any is held as const char*, not std::string. The pointer form
    // of any_cast answers null on a mismatch instead of throwing, so it can probe for that.
    if (const auto* s = std::any_cast<const char*>(v)) {
      field = std::string(*s);
    } else {
      field = std::any_cast<std::string>(*v);
    }
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    // Likewise a plain literal such as 250 is held as int, which a direct cast to std::int64_t
    // would reject.
    if (const auto* i = std::any_cast<int>(v)) {
      field = *i;
    } else {
      field = std::any_cast<std::int64_t>(*v);
    }
  } else {
    field = std::any_cast<T>(*v);
  }
}

// Copies the entry as it is; its type is checked only by whoever unpacks it.
void read(const Configurable& m, std::string_view key, std::any& field) {
  if (const std::any* v = m.find(key)) field = *v;
}

}  // namespace

// The initial value covers a missing mapping or key, and value_or covers an entry that holds none.
// An empty string is kept as the id.
std::string RunnableConfig::thread_id() const {
  std::optional<std::string> id = "default";
  if (configurable) read(*configurable, "thread_id", id);
  return id.value_or("default");
}

RunnableConfig create_graph_config(std::shared_ptr<BrowserActions> browser,
                                   std::shared_ptr<models::ReasoningModel> reasoning_model,
                                   std::shared_ptr<models::VisionModel> vision_model, GraphConfigOptions o) {
  // The declared interface type matters: service deduces its boxed type from this variable, and a
  // shared_ptr<DefaultStore> would fail the cast when get_graph_config reads "store".
  std::shared_ptr<StoreProtocol> store = o.store ? o.store : std::make_shared<DefaultStore>();
  Configurable c;
  c.set("browser", service(browser));
  c.set("reasoning_model", service(reasoning_model));
  c.set("vision_model", service(vision_model));
  c.set("page_observer_model", service(o.page_observer_model));
  c.set("logger", service(o.logger));
  c.set("timer", service(o.timer));
  c.set("wait_after_action_ms", o.wait_after_action_ms);
  c.set("thread_id", o.thread_id);
  c.set("debug", o.debug);
  c.set("screenshot_dir", o.screenshot_dir);
  c.set("run_id", o.run_id);
  c.set("test_id", o.test_id);
  c.set("step_logger", service(o.step_logger));
  c.set("custom_event_dispatcher", service(o.custom_event_dispatcher));
  c.set("store", service(store));
  c.set("global_context", setting(o.global_context));
  c.set("local_context", setting(o.local_context));
  c.set("tool_dispatcher", service(o.tool_dispatcher));
  c.set("query_dispatcher", service(o.query_dispatcher));
  c.set("clean_start", o.clean_start);
  c.set("enable_task_skills", o.enable_task_skills);
  c.set("enable_visualizer", o.enable_visualizer);
  c.set("devtools_network", service(o.devtools_network));
  c.set("devtools_console", service(o.devtools_console));
  c.set("devtools_performance", service(o.devtools_performance));
  c.set("devtools_cookies", service(o.devtools_cookies));
  c.set("devtools_storage", service(o.devtools_storage));
  // Already an any, so it is copied rather than nested, and an empty one stays none.
  c.set("api_calls", o.api_calls);
  c.set("api_dispatcher", o.api_dispatcher);
  c.set("devtools_clipboard", service(o.devtools_clipboard));
  c.set("devtools_websocket", service(o.devtools_websocket));
  c.set("devtools_sse", service(o.devtools_sse));
  c.set("bug_detection", o.bug_detection);
  c.set("step_client", service(o.step_client));
  c.set("cm_init_task", o.cm_init_task);
  RunnableConfig out;
  out.configurable = std::move(c);
  // The budget travels beside the mapping, not in it; invoke_agent_graph reads it from there.
  out.recursion_limit = o.recursion_limit;
  return out;
}

GraphConfig get_graph_config(const RunnableConfig* config) {
  // Stands in for a null config or an absent mapping, so both end in the error for the first
  // required service, the browser.
  static const Configurable kEmpty;
  const Configurable& m = (config && config->configurable) ? *config->configurable : kEmpty;
  // Reading first and testing afterwards treats a missing key and an entry of none alike. The
  // order of the calls below decides which message is thrown when several services are missing.
  auto required = [&]<class T>(std::string_view key, std::shared_ptr<T>& field, const char* message) {
    read(m, key, field);
    if (!field) throw std::invalid_argument(message);
  };
  GraphConfig g;
  required("browser", g.browser, "Browser is not configured");
  required("reasoning_model", g.reasoning_model, "Reasoning model is not configured");
  required("vision_model", g.vision_model, "Vision model is not configured");
  read(m, "page_observer_model", g.page_observer_model);
  // Has to follow the check of reasoning_model, which guarantees that the fallback is not null.
  if (!g.page_observer_model) g.page_observer_model = g.reasoning_model;
  // No default is made here, so a mapping built without create_graph_config must bring its own
  // store.
  required("store", g.store, "Store is not configured");
  required("step_client", g.step_client, "StepClient is not configured");
  // From here on nothing is required: a missing entry leaves the default of GraphConfig, but a
  // wrongly typed one still throws, except in the fields that stay std::any.
  read(m, "logger", g.logger);
  read(m, "timer", g.timer);
  read(m, "wait_after_action_ms", g.wait_after_action_ms);
  read(m, "thread_id", g.thread_id);
  read(m, "debug", g.debug);
  read(m, "screenshot_dir", g.screenshot_dir);
  read(m, "run_id", g.run_id);
  read(m, "test_id", g.test_id);
  read(m, "step_logger", g.step_logger);
  read(m, "custom_event_dispatcher", g.custom_event_dispatcher);
  read(m, "global_context", g.global_context);
  read(m, "local_context", g.local_context);
  read(m, "tool_dispatcher", g.tool_dispatcher);
  read(m, "query_dispatcher", g.query_dispatcher);
  read(m, "clean_start", g.clean_start);
  read(m, "enable_task_skills", g.enable_task_skills);
  read(m, "enable_visualizer", g.enable_visualizer);
  read(m, "cm_init_task", g.cm_init_task);
  read(m, "devtools_network", g.devtools_network);
  read(m, "devtools_console", g.devtools_console);
  read(m, "devtools_performance", g.devtools_performance);
  read(m, "devtools_cookies", g.devtools_cookies);
  read(m, "devtools_storage", g.devtools_storage);
  read(m, "api_calls", g.api_calls);
  read(m, "api_dispatcher", g.api_dispatcher);
  read(m, "devtools_clipboard", g.devtools_clipboard);
  read(m, "devtools_websocket", g.devtools_websocket);
  read(m, "devtools_sse", g.devtools_sse);
  read(m, "bug_detection", g.bug_detection);
  return g;
}

}  // namespace agent::graph
