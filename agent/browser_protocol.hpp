#pragma once
// The browser as the agent sees it: the records that cross the interface and
// `BrowserActions`, the interface a host's browser controller implements.
//
// Dictionary forms (`to_dict`) keep the key order of the record's fields and
// leave values as they are; nested records become their own dictionary forms.
// `repr` is the readable text form: the record's name and every field as
// name=value in Python's literal forms.
// A bounding box is a map with `x`, `y`, `width` and `height` in pixels.

#include "agent/json_box.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace base {
class CancelToken;
}

namespace agent {

// A state that is either a flag or a word for a further state ("mixed").
using FlagOrText = std::variant<bool, std::string>;

// One node of the page's accessibility tree; the tree is the root with its children.
struct AccessibilityNode {
  std::string role{};
  std::string name{};
  std::string description{};
  std::string value{};
  std::optional<JsonBox> bounding_box{};
  std::optional<bool> in_viewport{};  // absent when not computed
  std::optional<bool> is_visible{};   // absent when not computed
  bool focused = false;
  bool disabled = false;
  std::optional<FlagOrText> checked{};
  std::optional<bool> expanded{};
  std::optional<bool> selected{};
  std::optional<FlagOrText> pressed{};
  bool readonly = false;
  bool required = false;
  std::optional<std::int64_t> level{};
  std::optional<std::string> autocomplete{};
  std::optional<bool> multiselectable{};
  std::optional<std::string> orientation{};
  std::optional<std::string> roledescription{};
  std::optional<std::string> haspopup{};
  std::optional<std::string> url{};
  std::optional<std::string> keyshortcuts{};
  // The handle that element-level operations accept; never part of the dictionary form.
  std::optional<std::int64_t> backend_dom_node_id{};
  std::vector<AccessibilityNode> children{};

  Json to_dict() const;
  std::string repr() const;
  friend bool operator==(const AccessibilityNode&, const AccessibilityNode&) = default;
};

// The element that has the input focus.
struct FocusedElement {
  std::string tag{};
  std::string role{};
  std::string name{};
  std::string description{};
  JsonBox state = JsonBox::object();       // checked, disabled, expanded, ...
  JsonBox attributes = JsonBox::object();  // text to text: type, placeholder, ...
  std::string text_content{};
  std::optional<JsonBox> bounding_box{};

  Json to_dict() const;
  std::string repr() const;
  friend bool operator==(const FocusedElement&, const FocusedElement&) = default;
};

struct ViewportSize {
  std::int64_t width = 0;
  std::int64_t height = 0;

  std::string repr() const;
  friend bool operator==(const ViewportSize&, const ViewportSize&) = default;
};

struct TabInfo {
  std::int64_t index = 0;  // position, from 0
  std::string url{};
  std::string title{};
  bool active = false;

  Json to_dict() const;
  std::string repr() const;
  friend bool operator==(const TabInfo&, const TabInfo&) = default;
};

struct ElementInfo {
  std::string tag_name{};
  std::string role{};
  std::string name{};
  std::string value{};
  std::optional<JsonBox> bounding_box{};
  bool is_visible = true;
  bool is_enabled = true;
  JsonBox attributes = JsonBox::object();

  Json to_dict() const;
  std::string repr() const;
  friend bool operator==(const ElementInfo&, const ElementInfo&) = default;
};

// One executed step of the agent's action history.
struct HistoryEntry {
  std::int64_t step = 0;
  std::string action_type{};  // "click", "type", "assert", ...
  std::string action_instruction{};
  bool success = false;
  std::optional<std::string> error{};
  std::optional<JsonBox> action_params{};
  std::optional<JsonBox> coordinates{};  // x and y of a vision-based action
  std::optional<std::string> rationale{};
  std::optional<std::string> current_goal{};
  std::optional<JsonBox> focus_after_action{};
  std::optional<std::string> dom_locator{};
  std::optional<std::string> verification{};
  std::optional<bool> passed{};
  std::optional<std::string> composite_operator{};
  std::optional<JsonBox> sub_results{};    // list of maps
  std::optional<JsonBox> child_history{};  // list of entry dictionary forms
  // What a coordinate click actually hit; kept on the record only.
  std::optional<JsonBox> click_target_feedback{};
  std::optional<JsonBox> variable_refs{};  // placeholder to resolved value
  std::optional<std::string> human_description{};

  // All 18 keys of the dictionary form (not `click_target_feedback`), absent
  // values as null.
  Json to_dict() const;
  std::string repr() const;

  // Reads the 18 keys of a map; a missing or null key gives the default
  // (step 0, action type "unknown", empty instruction, success false, else
  // absent); other keys are ignored. The map values are taken as they are
  // where the field holds any value; a scalar field given a value of another
  // kind throws std::invalid_argument naming the key, since a typed record
  // cannot keep it. A non-map throws std::invalid_argument.
  static HistoryEntry from_dict(const Json& data);
  // The same read from another entry: a copy without `click_target_feedback`.
  static HistoryEntry from_dict(const HistoryEntry& data);

  // Mapping-style read of a field by name (null for an absent value). A name
  // that is no field throws std::invalid_argument with the unknown-attribute
  // message ("'HistoryEntry' object has no attribute 'x'").
  Json operator[](std::string_view field) const;
  // The field, or `fallback` when the record has no such field.
  Json get(std::string_view field) const;
  Json get(std::string_view field, const Json& fallback) const;

  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// One summarised change of the page's DOM.
struct DOMMutation {
  std::string mutation_type{};  // "added", "removed", "text_changed", "attribute_changed"
  std::string tag_name{};
  std::string selector_hint{};
  std::string details{};
  double timestamp_ms = 0.0;

  Json to_dict() const;
  std::string repr() const;
  friend bool operator==(const DOMMutation&, const DOMMutation&) = default;
};

// The DOM changes accumulated since the last flush.
struct DOMDiffSnapshot {
  std::vector<DOMMutation> mutations{};  // oldest first
  bool overflow = false;                 // more occurred than the watcher keeps
  double start_time_ms = 0.0;
  double end_time_ms = 0.0;
  std::int64_t total_raw_mutations = 0;  // kept or dropped

  static DOMDiffSnapshot empty() { return {}; }
  Json to_dict() const;
  std::string repr() const;
  friend bool operator==(const DOMDiffSnapshot&, const DOMDiffSnapshot&) = default;
};

// The flat DOM: interactive elements and disabled elements, each a list of maps.
struct FlatDom {
  JsonBox interactive = JsonBox::array();
  JsonBox disabled = JsonBox::array();

  friend bool operator==(const FlatDom&, const FlatDom&) = default;
};

// Options of the locator actions. `frame_info` is a frame path, a map with the
// single key `frameInfo` (the frame hops from the main frame inwards); absent
// means the main frame. `nth` picks a match, counted from 0.
struct LocatorOptions {
  std::optional<std::int64_t> nth{};
  double timeout = 3000;  // milliseconds
  std::optional<JsonBox> frame_info{};
};

struct SelectOptionOptions {
  std::optional<std::string> value{};
  std::optional<std::string> label{};
  std::optional<std::int64_t> index{};
  std::optional<std::int64_t> nth{};
  double timeout = 3000;
  std::optional<JsonBox> frame_info{};
};

struct ScrollLocatorOptions {
  std::optional<std::int64_t> nth{};
  std::string direction = "down";
  std::int64_t amount = 300;
  double timeout = 3000;
  std::optional<JsonBox> frame_info{};
};

// What `set_action_context` attaches to the next executed action.
struct ActionContext {
  std::optional<std::string> action_type{};
  std::string action_instruction{};
  std::string human_description{};
  std::optional<JsonBox> reasoning_output{};
  std::optional<JsonBox> vision_output{};
  std::string screenshot_b64;
  std::string reasoning_screenshot_b64;
  std::string vision_screenshot_b64;
  std::optional<JsonBox> visual_data{};
};

struct AnalyzeReport {
  std::string key{};
  std::string query{};
  std::string analyzer_type{};  // "visual", "dom", "url", "title", "literal", "condition"
  JsonBox result = JsonBox::object();
  std::optional<std::string> condition{};
  std::optional<JsonBox> visual_data{};
  std::string human_description{};
  std::optional<std::string> expected_value{};
};

// The browser controller of the agent. Every operation has a default body that
// does nothing and answers absent: nullopt or a null value, false for the
// yes/no answers, so a controller that derives from this class answers what it
// leaves out as "not available" / "nothing done" / "not cancelled".
//
// Operations that talk to the page block the calling thread until done and
// take the run's token: they are called from the run's worker threads, never
// from the browser's own event-loop thread, and give up at their waiting point
// (base::Cancelled / base::TimeoutError) when the token fires. A missing
// element or a failed action is an answer (absent, false, an `error` member),
// not an exception. `set_action_context`, `amend_action_description` and
// `notify_describe` return at once.
//
// Coordinates are viewport pixels; durations and time-outs milliseconds.
class BrowserActions {
 public:
  using Token = base::CancelToken;

  virtual ~BrowserActions() = default;

  // Viewport, capture and navigation.
  virtual std::optional<ViewportSize> get_viewport_size(const Token& token);
  // A Base64 PNG of the viewport, or of the whole page.
  virtual std::optional<std::string> screenshot(const Token& token, bool full_page = false);
  virtual void navigate(const Token& token, const std::string& url);
  virtual std::optional<std::string> get_url(const Token& token);
  virtual std::optional<std::string> get_title(const Token& token);
  // "load", "domcontentloaded" or "networkidle".
  virtual void wait_for_load(const Token& token, const std::string& state = "load");

  // Pointer and keyboard.
  // `button`: "left", "right" or "middle"; a `click_count` of 2 is a double click.
  virtual void click(const Token& token, std::int64_t x, std::int64_t y,
                     const std::string& button = "left", std::int64_t click_count = 1);
  virtual void double_click(const Token& token, std::int64_t x, std::int64_t y);
  // Scrolls the element or container under the point; `direction` is "up",
  // "down", "left" or "right".
  virtual void scroll_coordinate(const Token& token, std::int64_t x, std::int64_t y,
                                 std::int64_t amount = 300, const std::string& direction = "down");
  virtual void scroll_window(const Token& token, std::int64_t amount = 300,
                             const std::string& direction = "down");
  // "top" or "bottom".
  virtual void scroll_window_to(const Token& token, const std::string& position);
  virtual void drag(const Token& token, std::int64_t start_x, std::int64_t start_y, std::int64_t end_x,
                    std::int64_t end_y);
  // Clicks the point, selects the field's text first when `clear_first`, then
  // types with `delay_ms` between keys; `vision_query` serves logging only.
  virtual void type_text_with_coordinate(const Token& token, const std::string& text, std::int64_t x,
                                         std::int64_t y, const std::string& vision_query = "",
                                         std::int64_t delay_ms = 50, bool clear_first = true);
  // One key or a "+"-joined combination: "Enter", "Control+a", "Shift+Tab".
  virtual void press_key(const Token& token, const std::string& key);
  virtual void select_all(const Token& token);

  // Accessibility and elements.
  virtual std::optional<AccessibilityNode> get_accessibility_tree(const Token& token);
  virtual std::optional<ElementInfo> get_focused_element(const Token& token);
  virtual bool is_input_focused(const Token& token);
  virtual std::optional<ElementInfo> element_at_point(const Token& token, std::int64_t x, std::int64_t y);
  virtual bool is_element_visible(const Token& token, const std::string& selector);
  virtual std::optional<std::string> get_element_text(const Token& token, const std::string& selector);

  // Locator actions: true when done, false otherwise.
  virtual bool click_locator(const Token& token, const std::string& locator_str,
                             const LocatorOptions& options = {});
  virtual bool select_option(const Token& token, const std::string& locator_str,
                             const SelectOptionOptions& options = {});
  virtual bool scroll_locator(const Token& token, const std::string& locator_str,
                              const ScrollLocatorOptions& options = {});
  // `position`: "top" or "bottom" of the nearest scrollable ancestor.
  virtual bool scroll_locator_to(const Token& token, const std::string& locator_str,
                                 const std::string& position, const LocatorOptions& options = {});
  // A map: `success`, with `scroll_context` on success or `error` on failure.
  virtual Json scroll_into_view(const Token& token, std::int64_t backend_dom_node_id);
  // Fills without a select-all keystroke; an empty text clears the field.
  virtual bool fill_locator(const Token& token, const std::string& locator_str, const std::string& text,
                            const LocatorOptions& options = {});

  // Page-state queries.
  // `focused` true with `tag_name`, `input_type`, `placeholder`, `is_editable`
  // and more; exactly {"focused": false} when nothing has the focus.
  virtual Json get_focused_element_info(const Token& token);
  // nullopt when the controller does not support tabs.
  virtual std::optional<std::vector<TabInfo>> get_tab_info(const Token& token);
  virtual Json evaluate_js(const Token& token, const std::string& script);

  // DOM snapshots and extraction.
  // Role-based locators only; `enrich_element_locator` adds CSS and XPath for one element.
  virtual std::optional<FlatDom> get_flat_dom(const Token& token);
  virtual Json get_full_flat_dom(const Token& token);  // list of maps, or null
  virtual Json get_element_snapshot(const Token& token, std::int64_t backend_dom_node_id);
  // `text` and `index_to_backend_id`, or null.
  virtual Json get_structured_dom(const Token& token);
  // {"value": result} or {"error": message}; `el(i)` in `code` names the node
  // whose backend id `index_to_backend_id` maps i to.
  virtual Json run_extractor(const Token& token, const std::string& code, const Json& index_to_backend_id);
  virtual Json get_scroll_context(const Token& token);
  // `tag`, `role`, `name`, `disabled` of what is at the point, or null.
  virtual Json element_from_point(const Token& token, std::int64_t x, std::int64_t y);
  // Rewrites `locator` and `locator_type` of the flat-DOM element in place and
  // returns the element as rewritten (null from the default body).
  virtual Json enrich_element_locator(const Token& token, Json& element);

  // DOM watcher.
  virtual void start_dom_watcher(const Token& token);  // idempotent
  // What accumulated since the last flush; nullopt when no watcher answers.
  virtual std::optional<DOMDiffSnapshot> flush_dom_diffs(const Token& token);
  virtual void stop_dom_watcher(const Token& token);  // safe in any state

  // Action context and description; these return at once.
  virtual void set_action_context(const ActionContext& context = {});
  virtual void amend_action_description(const std::string& human_description);
  // A live "describe" trigger for narration while the next action is chosen:
  // the step, the run's objective (empty when none) and the last history
  // entries as maps with `step`, `action_type`, `instruction` and `success`.
  // Never affects the run.
  virtual void notify_describe(std::int64_t step, const std::string& objective, const Json& recent_actions);

  // Waits and cancellation.
  virtual void wait(const Token& token, std::int64_t timeout_ms);
  virtual void wait_until(const Token& token, const std::string& query, std::int64_t timeout_ms = 30000);
  virtual bool is_cancelled(const Token& token);

  // Evaluation hooks: what the agent decided, for a host that records the run.
  // `assertion_result` is the assertion record's dictionary form.
  virtual void assertion(const Token& token, const Json& assertion_result);
  virtual void analyze(const Token& token, const AnalyzeReport& report);
  // Branch maps carry `condition`, `custom_event`, `sub_checks`,
  // `composite_operator` and `variable_refs`; `winning_index` is the chosen one.
  virtual void if_else_action(const Token& token, const Json& branches, std::int64_t winning_index,
                              const std::string& checkpoint_id, const Json& sub_results,
                              const std::string& action_instruction);
  virtual void pop_if_else_parent(const Token& token);
  virtual void run_summary(const Token& token, const std::string& summary, const std::string& one_liner = "");
};

}  // namespace agent
