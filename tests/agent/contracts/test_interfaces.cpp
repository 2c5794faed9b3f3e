/*
 * Pins down what the agent's abstract interfaces promise to the code that implements and calls
 * them. A browser controller that overrides just the URL shows the answer the other browser
 * operations fall back to. Two fake objects, one with a single DevTools capability and one with
 * all eight, show how offers finds a capability at run time through a plain or a shared pointer.
 * Type traits then tell which classes can be instantiated, and the tool records are checked for
 * equality and for defaults that two records do not share.
 */
#include "agent/custom_event_protocol.hpp"
#include "agent/devtools_protocol.hpp"
#include "agent/library.hpp"
#include "agent/logging_utils.hpp"

#include "base/concurrency.hpp"
#include "base/pytext.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <type_traits>

namespace agent {
namespace {

using base::pytext::dumps;

// A controller that implements nothing but the URL.
class BareBrowser : public BrowserActions {
 public:
  std::optional<std::string> get_url(const Token&) override { return "https://x.test/"; }
};

// Calls go through a BrowserActions reference, so they resolve as they would for a host that knows
// just the interface. Absence has two forms here: an operation answering with an optional or a
// flag converts to false, while one answering with Json returns null.
TEST(BrowserActionsDefaults, EveryLeftOutOperationAnswersAbsent) {
  BareBrowser browser;
  BrowserActions& b = browser;
  const base::CancelToken token;
  EXPECT_EQ(b.get_url(token), "https://x.test/");
  EXPECT_FALSE(b.get_viewport_size(token));
  EXPECT_FALSE(b.screenshot(token, true));
  EXPECT_FALSE(b.get_title(token));
  EXPECT_FALSE(b.get_accessibility_tree(token));
  EXPECT_FALSE(b.get_focused_element(token));
  EXPECT_FALSE(b.is_input_focused(token));
  EXPECT_FALSE(b.element_at_point(token, 1, 2));
  EXPECT_FALSE(b.is_element_visible(token, "#a"));
  EXPECT_FALSE(b.get_element_text(token, "#a"));
  // The designated initializers set the named options and leave the rest at their defaults, so
  // reordering the fields of an option struct can stop these calls from compiling.
  EXPECT_FALSE(b.click_locator(token, "role=button", {.nth = 1, .timeout = 10}));
  EXPECT_FALSE(b.select_option(token, "role=combobox", {.label = "Two"}));
  EXPECT_FALSE(b.scroll_locator(token, "role=list", {.direction = "up"}));
  EXPECT_FALSE(b.scroll_locator_to(token, "role=list", "bottom"));
  // Filling with empty text is a legitimate request to clear a field, yet the default still
  // answers that nothing was done.
  EXPECT_FALSE(b.fill_locator(token, "role=textbox", ""));
  EXPECT_TRUE(b.scroll_into_view(token, 3).is_null());
  EXPECT_TRUE(b.get_focused_element_info(token).is_null());
  EXPECT_FALSE(b.get_tab_info(token));
  EXPECT_TRUE(b.evaluate_js(token, "1+1").is_null());
  EXPECT_FALSE(b.get_flat_dom(token));
  EXPECT_TRUE(b.get_full_flat_dom(token).is_null());
  EXPECT_TRUE(b.get_element_snapshot(token, 3).is_null());
  EXPECT_TRUE(b.get_structured_dom(token).is_null());
  EXPECT_TRUE(b.run_extractor(token, "el(1)", Json::object()).is_null());
  EXPECT_TRUE(b.get_scroll_context(token).is_null());
  EXPECT_TRUE(b.element_from_point(token, 0, 0).is_null());
  // The element is passed as a named variable because the text check below looks at it again after
  // the call: the default must return null and also leave the caller's object as it was.
  Json element = Json::object({{"locator", "role=button"}});
  EXPECT_TRUE(b.enrich_element_locator(token, element).is_null());
  EXPECT_EQ(dumps(element), R"({"locator": "role=button"})");
  b.start_dom_watcher(token);
  EXPECT_FALSE(b.flush_dom_diffs(token));  // no snapshot
  b.stop_dom_watcher(token);
  EXPECT_FALSE(b.is_cancelled(token));
  // The actions, the synchronous context calls and the hooks do nothing and return.
  b.navigate(token, "https://y.test/");
  b.click(token, 1, 2);
  b.type_text_with_coordinate(token, "t", 1, 2);
  b.wait(token, 0);
  b.wait_until(token, "spinner gone");
  b.set_action_context();
  b.amend_action_description("Clicking Go");
  b.notify_describe(1, "", Json::array());
  b.if_else_action(token, Json::array(), 0, "cp_1", Json::array(), "Branch 1");
  b.pop_if_else_parent(token);
  b.analyze(token, {.key = "price", .query = "the price", .analyzer_type = "dom"});
  b.run_summary(token, "Done.");
  // Asking for the URL once more shows that the run of default actions, among them a navigation to
  // another address, left the one overridden answer unchanged.
  EXPECT_EQ(b.get_url(token), "https://x.test/");
}

// An object offering one DevTools capability, one offering all eight.
class NetworkOnly : public DevToolsNetworkProtocol {
 public:
  Json network_log() override { return Json::array(); }
  void start_network_capture() override {}
  void stop_network_capture() override {}
};

// BrowserActions and the eight protocols are separate base classes, so one object holds nine base
// subobjects, and a pointer to one of them has to be converted, not reinterpreted, to reach
// another.
class AllCaptures : public BrowserActions,
                    public DevToolsNetworkProtocol,
                    public DevToolsConsoleProtocol,
                    public DevToolsPerformanceProtocol,
                    public DevToolsCookieProtocol,
                    public DevToolsClipboardProtocol,
                    public DevToolsStorageProtocol,
                    public DevToolsWebSocketProtocol,
                    public DevToolsSSEProtocol {
 public:
  Json network_log() override { return Json::array(); }
  void start_network_capture() override {}
  void stop_network_capture() override {}
  Json console_log() override { return Json::array(); }
  void start_console_capture() override {}
  void stop_console_capture() override {}
  Json get_web_vitals() override { return last_vitals; }
  // Taking a snapshot both stores the vitals and returns them, so a later get_web_vitals gives the
  // same value without measuring again.
  Json snapshot_web_vitals(const base::CancelToken&) override {
    last_vitals = Json::object({{"lcp", 1.5}});
    return last_vitals;
  }
  Json cookie_store() override { return Json::array(); }
  void refresh_cookies(const base::CancelToken&) override {}
  Json clipboard_store() override { return Json(); }
  void refresh_clipboard(const base::CancelToken&) override {}
  Json storage_store() override { return Json::object(); }
  void refresh_storage(const base::CancelToken&) override {}
  Json websocket_log() override { return Json::array(); }
  void start_websocket_capture() override {}
  void stop_websocket_capture() override {}
  Json sse_log() override { return Json::array(); }
  void start_sse_capture(const base::CancelToken&) override {}
  void stop_sse_capture(const base::CancelToken&) override {}

  // Null until the first snapshot, which is how a reader tells that nothing has been measured yet.
  Json last_vitals;
};

// Asks one object for the eight capabilities and returns the answers in a fixed order: network,
// console, performance, cookies, clipboard, storage, WebSocket, SSE. The expected vectors below
// rely on that order. T is the static type the question starts from, so the same object can be
// probed as its own class or as BrowserActions.
template <class T>
std::vector<bool> capabilities(T* object) {
  return {offers<DevToolsNetworkProtocol>(object) != nullptr,   offers<DevToolsConsoleProtocol>(object) != nullptr,
          offers<DevToolsPerformanceProtocol>(object) != nullptr, offers<DevToolsCookieProtocol>(object) != nullptr,
          offers<DevToolsClipboardProtocol>(object) != nullptr, offers<DevToolsStorageProtocol>(object) != nullptr,
          offers<DevToolsWebSocketProtocol>(object) != nullptr, offers<DevToolsSSEProtocol>(object) != nullptr};
}

TEST(DevToolsCapabilities, AskedOfOneObjectEach) {
  NetworkOnly net;
  // Just the first flag is set, since network is asked first.
  EXPECT_EQ(capabilities(&net), (std::vector<bool>{true, false, false, false, false, false, false, false}));
  AllCaptures all;
  // Asked through the browser interface, as a host holds its controller.
  BrowserActions* browser = &all;
  EXPECT_EQ(capabilities(browser), std::vector<bool>(8, true));
  // Comparing addresses proves more than a non-null answer: the pointer must be the SSE subobject
  // inside the same object, which is what the static_cast from the full class yields.
  EXPECT_EQ(offers<DevToolsSSEProtocol>(browser), static_cast<DevToolsSSEProtocol*>(&all));
  BareBrowser bare;
  // The cast makes the static type BrowserActions, so the eight refusals come from looking at the
  // object itself and match the way the full controller was asked above.
  EXPECT_EQ(capabilities(static_cast<BrowserActions*>(&bare)), std::vector<bool>(8, false));

  // The shared form of offers takes a shared_ptr and returns one. It must point at the cookie
  // subobject of the held controller, and be empty when the controller lacks the capability.
  auto shared = std::make_shared<AllCaptures>();
  std::shared_ptr<BrowserActions> held = shared;
  EXPECT_EQ(offers<DevToolsCookieProtocol>(held).get(), static_cast<DevToolsCookieProtocol*>(shared.get()));
  EXPECT_EQ(offers<DevToolsCookieProtocol>(std::shared_ptr<BrowserActions>(std::make_shared<BareBrowser>())),
            nullptr);
}

TEST(DevToolsCapabilities, VitalsBeforeAndAfterASnapshot) {
  AllCaptures all;
  DevToolsPerformanceProtocol* perf = offers<DevToolsPerformanceProtocol>(static_cast<BrowserActions*>(&all));
  // A fatal assertion, because the lines below dereference perf.
  ASSERT_NE(perf, nullptr);
  EXPECT_TRUE(perf->get_web_vitals().is_null());
  // The snapshot's return value is kept to compare with the later read, so the test does not
  // depend on the particular number the fake stores.
  const Json taken = perf->snapshot_web_vitals(base::CancelToken());
  EXPECT_EQ(perf->get_web_vitals(), taken);
}

// An interface is offered only whole: leaving out one operation leaves the
// class abstract, so no object of it can be handed over.
class LoggerWithoutTimer : public LoggerProtocol {
 public:
  void info(std::string_view, const LogFields&) override {}
  void success(std::string_view, const LogFields&) override {}
  void warning(std::string_view, const LogFields&) override {}
  void error(std::string_view, const LogFields&) override {}
  void debug(std::string_view, const LogFields&) override {}
  void header(std::string_view) override {}
  void step(std::int64_t, std::int64_t) override {}
  void time(std::string_view) override {}
};

// The traits are settled at compile time, but checking them with EXPECT reports a wrong one as a
// failed test and lets the others still run. A pure virtual added to an interface makes its
// unfinished implementers abstract and shows up here.
TEST(Interfaces, PartialImplementationsDoNotQualify) {
  EXPECT_TRUE(std::is_abstract_v<LoggerWithoutTimer>);
  EXPECT_FALSE(std::is_abstract_v<Logger>);
  EXPECT_FALSE(std::is_abstract_v<BufferLogger>);
  EXPECT_FALSE(std::is_abstract_v<BareBrowser>);
  EXPECT_TRUE(std::is_abstract_v<StoreProtocol>);
  EXPECT_TRUE(std::is_abstract_v<ToolDispatcherProtocol>);
  EXPECT_TRUE(std::is_abstract_v<CustomEventProtocol>);
  // The logger is made with verbose off and used through LoggerProtocol, so create_timer is
  // reached by virtual dispatch. The timer must measure even though the logger is quiet.
  Logger logger("R", false);
  LoggerProtocol& protocol = logger;
  TimeLogger timer = protocol.create_timer();
  timer.start("a");
  EXPECT_GE(timer.stop("a"), 0.0);
}

// Two records built from the same name and description start equal. Writing a key into the
// parameters of one must leave the other with its own empty object, after which the two compare
// unequal. Were the default object shared, both checks after the write would fail.
TEST(ToolRecords, DefaultsAreEmptyAndUnshared) {
  ExternalToolSchema a{"search_api", "Searches"};
  ExternalToolSchema b{"search_api", "Searches"};
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a.instruction);
  (*a.parameters)["type"] = "object";
  EXPECT_TRUE(b.parameters->is_object() && b.parameters->empty());
  EXPECT_NE(a, b);
  const ToolCallResult r{.success = true};
  // The result box exists even when no result was given, and holds null, so it can be dereferenced
  // without a check.
  EXPECT_TRUE(r.result->is_null());
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r, (ToolCallResult{true, JsonBox(), std::nullopt}));
  // The two records differ in nothing but the boxed value, null against 1, so equality has to
  // compare the contents of the box.
  EXPECT_NE(r, (ToolCallResult{true, JsonBox(Json(1)), std::nullopt}));
}

}  // namespace
}  // namespace agent
