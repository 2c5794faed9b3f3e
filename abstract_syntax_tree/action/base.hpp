#pragma once
// The recorded-action records: one plain data record per action kind, each
// derived from BaseAction. Records hold data only; the converter picks the
// conversion of a record by its `type` field, never by its class.
//
// Every field but `type` has a default; lists, maps, identities and data values
// used as defaults are made afresh for each record. BaseAction and TabsAction
// cannot be built without naming the kind.
//
// A record's JSON form (to_dict / action_from_dict) is the map of its fields in
// declaration order, every field present, nulls included: the base fields first
// (a field a record declares again keeps its base place), then TabsAction's,
// then the record's own. Enumeration members are written as their values, data
// values and selectors as their field maps, frame paths in their own JSON form.
// A record whose `type` is not its class's own kind is written with a leading
// "record" key naming its class, and read back as that class.

#include "abstract_syntax_tree/action/any_value.hpp"
#include "abstract_syntax_tree/action/data.hpp"
#include "abstract_syntax_tree/action/selector.hpp"
#include "abstract_syntax_tree/ui_types/action.hpp"
#include "abstract_syntax_tree/ui_types/frame.hpp"
#include "abstract_syntax_tree/ui_types/scroll.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace abstract_syntax_tree::action {

using ui_types::ActionType;
using ui_types::FrameInfoList;
using ui_types::ScrollDirection;
using ui_types::ScrollType;

// A point (x, y) in viewport CSS pixels; also an offset (dx, dy).
using Point = std::pair<int, int>;
using OptPoint = std::optional<Point>;
using OptText = std::optional<std::string>;
// A field that holds a plain text or a data value.
using TextOrValue = std::variant<std::string, DataValue>;
using OptTextOrValue = std::optional<TextOrValue>;
// Any JSON value, or a data value where a producer put one.
using AnyOrData = std::variant<AnyValue, DataValue>;
// A map in insertion order whose values may be data values (storage items,
// cookie maps).
using ValueMap = std::vector<std::pair<std::string, AnyOrData>>;

// How a field's JSON form is read; writing is the same for every rule.
enum class Rule {
  strict,
  // A number or boolean (any non-text) is kept as its Python text form.
  coerce_text,
  // The value must be a JSON object (a map from text to any value).
  object,
  // Values shaped like a data value ({"static_value", "reference"}) are data values.
  data_values,
  // Cookie maps: only the "value" entry may be a data value.
  cookie_maps,
  // The base description: null, a text or a data value.
  description,
  // A text or a data value, never null.
  description_text_or_value,
  // A plain text, never null.
  description_text,
};

// Raised when a record's JSON form breaks its declared types. The message
// begins with the record and field ("ClickAction.coordinates: ...").
class ActionFormatError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A fresh version-4 UUID text: 36 characters, lower-case hex in 8-4-4-4-12 groups.
std::string new_action_id();

struct Action;

struct BaseAction {
  static constexpr std::string_view kName = "BaseAction";
  static constexpr Rule kDescriptionRule = Rule::description;

  ActionType type;
  std::string action_id = new_action_id();
  std::optional<std::vector<Selector>> selector;
  std::optional<FrameInfoList> frame_info;
  AnyValue metadata = AnyValue::object();
  std::vector<std::string> depends_on;
  OptTextOrValue description;
  std::string profile_id = "default";
  std::optional<long long> timeout_ms;
  OptText failure_condition;
  OptText instruction_id;
  std::optional<long long> retries;
  std::optional<double> retries_delay;
  bool optional_flag = false;

  explicit BaseAction(ActionType type) : type(type) {}

  // The fields a record adds to the base ones; records without any keep
  // this empty walk.
  template <class Self, class Visit>
  static void visit_own_fields(Self&, Visit&&) {}

  template <class Self, class Visit>
  static void visit_base_fields(Self& self, Visit&& visit, Rule description_rule) {
    visit("type", self.type, Rule::strict);
    visit("action_id", self.action_id, Rule::strict);
    visit("selector", self.selector, Rule::strict);
    visit("frame_info", self.frame_info, Rule::strict);
    visit("metadata", self.metadata, Rule::object);
    visit("depends_on", self.depends_on, Rule::strict);
    visit("description", self.description, description_rule);
    visit("profile_id", self.profile_id, Rule::strict);
    visit("timeout_ms", self.timeout_ms, Rule::strict);
    visit("failure_condition", self.failure_condition, Rule::strict);
    visit("instruction_id", self.instruction_id, Rule::strict);
    visit("retries", self.retries, Rule::strict);
    visit("retries_delay", self.retries_delay, Rule::strict);
    visit("optional_flag", self.optional_flag, Rule::strict);
  }

  bool operator==(const BaseAction&) const = default;
};

// Base of the two records that address an existing tab; sets no kind.
struct TabsAction : BaseAction {
  static constexpr std::string_view kName = "TabsAction";

  long long tab_index = 0;     // zero-based position among the context's pages
  std::string tab_identifier;  // tab title, empty when chosen by position

  explicit TabsAction(ActionType type) : BaseAction(type) {}

  template <class Self, class Visit>
  static void visit_tab_fields(Self& self, Visit&& visit) {
    visit("tab_index", self.tab_index, Rule::strict);
    visit("tab_identifier", self.tab_identifier, Rule::strict);
  }

  bool operator==(const TabsAction&) const = default;
};

// A new literal-empty value, the default of value fields with nothing recorded.
inline DataValue empty_literal() { return DataValue{std::string(), std::nullopt}; }

// Scrolls the page, an element, or the page under a point.
struct ScrollAction : BaseAction {
  static constexpr std::string_view kName = "ScrollAction";
  static constexpr ActionType kType = ActionType::SCROLL;
  static constexpr Rule kDescriptionRule = Rule::description;

  ScrollDirection scroll_direction = ScrollDirection::DOWN;
  long long value = 0;
  ScrollType scroll_type = ScrollType::PIXELS;
  OptPoint coordinates;

  ScrollAction() : BaseAction(kType) {}

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("scroll_direction", self.scroll_direction, Rule::strict);
    visit("value", self.value, Rule::strict);
    visit("scroll_type", self.scroll_type, Rule::strict);
    visit("coordinates", self.coordinates, Rule::strict);
  }

  bool operator==(const ScrollAction&) const = default;
};

// Presses one key, globally when `selector` is null.
struct SendKeysAction : BaseAction {
  static constexpr std::string_view kName = "SendKeysAction";
  static constexpr ActionType kType = ActionType::SEND_KEYS;
  static constexpr Rule kDescriptionRule = Rule::description;

  TextOrValue button = std::string();

  SendKeysAction() : BaseAction(kType) {}

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("button", self.button, Rule::strict);
  }

  bool operator==(const SendKeysAction&) const = default;
};

// Clicks an element or a point.
struct ClickAction : BaseAction {
  static constexpr std::string_view kName = "ClickAction";
  static constexpr ActionType kType = ActionType::CLICK;
  static constexpr Rule kDescriptionRule = Rule::description;

  bool wait_for_element = true;
  OptPoint coordinates;
  std::vector<std::string> modifiers;
  std::optional<AnyValue> click_modifier;
  bool allow_selectorless = false;

  ClickAction() : BaseAction(kType) {}

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("wait_for_element", self.wait_for_element, Rule::strict);
    visit("coordinates", self.coordinates, Rule::strict);
    visit("modifiers", self.modifiers, Rule::strict);
    visit("click_modifier", self.click_modifier, Rule::object);
    visit("allow_selectorless", self.allow_selectorless, Rule::strict);
  }

  bool operator==(const ClickAction&) const = default;
};

// Types text into an element, at a point, or into whatever has the focus.
struct TypeAction : BaseAction {
  static constexpr std::string_view kName = "TypeAction";
  static constexpr ActionType kType = ActionType::TYPE;
  static constexpr Rule kDescriptionRule = Rule::description;

  TextOrValue text = std::string();
  bool clear_first = true;
  long long delay_ms = 0;
  OptPoint coordinates;
  bool multiple_inputs = false;
  std::string manual_interaction_tag;
  bool allow_selectorless = false;

  TypeAction() : BaseAction(kType) {}

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("text", self.text, Rule::strict);
    visit("clear_first", self.clear_first, Rule::strict);
    visit("delay_ms", self.delay_ms, Rule::strict);
    visit("coordinates", self.coordinates, Rule::strict);
    visit("multiple_inputs", self.multiple_inputs, Rule::strict);
    visit("manual_interaction_tag", self.manual_interaction_tag, Rule::strict);
    visit("allow_selectorless", self.allow_selectorless, Rule::strict);
  }

  bool operator==(const TypeAction&) const = default;
};

// Fills an input located by selector or description in one operation.
struct FillAction : BaseAction {
  static constexpr std::string_view kName = "FillAction";
  static constexpr ActionType kType = ActionType::FILL;
  static constexpr Rule kDescriptionRule = Rule::description;

  TextOrValue text = std::string();
  bool multiple_inputs = false;
  std::string manual_interaction_tag;
  bool allow_selectorless = false;

  FillAction() : BaseAction(kType) {}

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("text", self.text, Rule::strict);
    visit("multiple_inputs", self.multiple_inputs, Rule::strict);
    visit("manual_interaction_tag", self.manual_interaction_tag, Rule::strict);
    visit("allow_selectorless", self.allow_selectorless, Rule::strict);
  }

  bool operator==(const FillAction&) const = default;
};

// Moves the mouse over an element or a point.
struct HoverAction : BaseAction {
  static constexpr std::string_view kName = "HoverAction";
  static constexpr ActionType kType = ActionType::HOVER;
  static constexpr Rule kDescriptionRule = Rule::description;

  OptPoint coordinates;
  bool allow_selectorless = false;

  HoverAction() : BaseAction(kType) {}

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("coordinates", self.coordinates, Rule::strict);
    visit("allow_selectorless", self.allow_selectorless, Rule::strict);
  }

  bool operator==(const HoverAction&) const = default;
};

// Drags point to point, element onto element, or an element by an offset.
struct DragDropAction : BaseAction {
  static constexpr std::string_view kName = "DragDropAction";
  static constexpr ActionType kType = ActionType::DRAG_DROP;
  static constexpr Rule kDescriptionRule = Rule::description;

  OptPoint source_coordinates;
  OptPoint target_coordinates;
  std::optional<std::vector<Selector>> target_selector;
  OptText source_description;
  OptText target_description;
  OptPoint drag_offset;

  DragDropAction() : BaseAction(kType) {}

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("source_coordinates", self.source_coordinates, Rule::strict);
    visit("target_coordinates", self.target_coordinates, Rule::strict);
    visit("target_selector", self.target_selector, Rule::strict);
    visit("source_description", self.source_description, Rule::strict);
    visit("target_description", self.target_description, Rule::strict);
    visit("drag_offset", self.drag_offset, Rule::strict);
  }

  bool operator==(const DragDropAction&) const = default;
};

// Declared without a conversion; the converter rejects it.
struct InputAction : BaseAction {
  static constexpr std::string_view kName = "InputAction";
  static constexpr ActionType kType = ActionType::INPUT;
  static constexpr Rule kDescriptionRule = Rule::description;

  TextOrValue text = std::string();
  bool clear_first = true;

  InputAction() : BaseAction(kType) {}

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("text", self.text, Rule::strict);
    visit("clear_first", self.clear_first, Rule::strict);
  }

  bool operator==(const InputAction&) const = default;
};

// Types a search text, then presses a submit key.
struct SearchAction : BaseAction {
  static constexpr std::string_view kName = "SearchAction";
  static constexpr ActionType kType = ActionType::SEARCH;
  static constexpr Rule kDescriptionRule = Rule::description;

  TextOrValue text = std::string();
  bool clear_first = true;
  bool multiple_inputs = false;
  std::string manual_interaction_tag;
  std::string submit_key = "Enter";
  OptPoint coordinates;
  bool allow_selectorless = false;

  SearchAction() : BaseAction(kType) {}

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("text", self.text, Rule::strict);
    visit("clear_first", self.clear_first, Rule::strict);
    visit("multiple_inputs", self.multiple_inputs, Rule::strict);
    visit("manual_interaction_tag", self.manual_interaction_tag, Rule::strict);
    visit("submit_key", self.submit_key, Rule::strict);
    visit("coordinates", self.coordinates, Rule::strict);
    visit("allow_selectorless", self.allow_selectorless, Rule::strict);
  }

  bool operator==(const SearchAction&) const = default;
};

// Empties a field.
struct ClearAction : BaseAction {
  static constexpr std::string_view kName = "ClearAction";
  static constexpr ActionType kType = ActionType::CLEAR;
  static constexpr Rule kDescriptionRule = Rule::description;

  OptPoint coordinates;
  bool allow_selectorless = false;

  ClearAction() : BaseAction(kType) {}

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("coordinates", self.coordinates, Rule::strict);
    visit("allow_selectorless", self.allow_selectorless, Rule::strict);
  }

  bool operator==(const ClearAction&) const = default;
};

// Action for selecting options from dropdowns.
struct SelectAction : BaseAction {
  static constexpr std::string_view kName = "SelectAction";
  static constexpr ActionType kType = ActionType::SELECT;
  static constexpr Rule kDescriptionRule = Rule::description;

  OptTextOrValue value;
  OptTextOrValue label;
  std::optional<long long> index;
  OptText click_child_role;
  bool allow_selectorless = false;

  SelectAction() : BaseAction(kType) {}

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("value", self.value, Rule::strict);
    visit("label", self.label, Rule::strict);
    visit("index", self.index, Rule::strict);
    visit("click_child_role", self.click_child_role, Rule::strict);
    visit("allow_selectorless", self.allow_selectorless, Rule::strict);
  }

  bool operator==(const SelectAction&) const = default;
};

// Scrolls until an element is visible.
struct ScrollIntoViewAction : BaseAction {
  static constexpr std::string_view kName = "ScrollIntoViewAction";
  static constexpr ActionType kType = ActionType::SCROLL_INTO_VIEW;
  static constexpr Rule kDescriptionRule = Rule::description;

  bool allow_selectorless = false;

  ScrollIntoViewAction() : BaseAction(kType) {}

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("allow_selectorless", self.allow_selectorless, Rule::strict);
  }

  bool operator==(const ScrollIntoViewAction&) const = default;
};

// Action for uploading file(s) to an <input type='file'> element.
struct UploadFileAction : BaseAction {
  static constexpr std::string_view kName = "UploadFileAction";
  static constexpr ActionType kType = ActionType::UPLOAD_FILE;
  static constexpr Rule kDescriptionRule = Rule::description;

  std::optional<DataValue> file_path;
  std::optional<std::vector<DataValue>> file_paths;
  bool resolve_downloads_path = false;
  bool allow_selectorless = false;

  UploadFileAction() : BaseAction(kType) {}

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("file_path", self.file_path, Rule::strict);
    visit("file_paths", self.file_paths, Rule::strict);
    visit("resolve_downloads_path", self.resolve_downloads_path, Rule::strict);
    visit("allow_selectorless", self.allow_selectorless, Rule::strict);
  }

  bool operator==(const UploadFileAction&) const = default;
};

// Brings an open tab to the front.
struct SwitchTabAction : TabsAction {
  static constexpr std::string_view kName = "SwitchTabAction";
  static constexpr ActionType kType = ActionType::SWITCH_TAB;
  static constexpr Rule kDescriptionRule = Rule::description;

  SwitchTabAction() : TabsAction(kType) {}

  bool operator==(const SwitchTabAction&) const = default;
};

// Closes an open tab.
struct CloseTabAction : TabsAction {
  static constexpr std::string_view kName = "CloseTabAction";
  static constexpr ActionType kType = ActionType::CLOSE_TAB;
  static constexpr Rule kDescriptionRule = Rule::description;

  CloseTabAction() : TabsAction(kType) {}

  bool operator==(const CloseTabAction&) const = default;
};

// Opens a new tab, navigating when `url` is present.
struct NewTabAction : BaseAction {
  static constexpr std::string_view kName = "NewTabAction";
  static constexpr ActionType kType = ActionType::NEW_TAB;
  static constexpr Rule kDescriptionRule = Rule::description;

  TextOrValue url = std::string();

  NewTabAction() : BaseAction(kType) {}

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("url", self.url, Rule::strict);
  }

  bool operator==(const NewTabAction&) const = default;
};

// Opens an address in the page of `profile_id`.
struct NavigateAction : BaseAction {
  static constexpr std::string_view kName = "NavigateAction";
  static constexpr ActionType kType = ActionType::NAVIGATE;
  static constexpr Rule kDescriptionRule = Rule::description;

  TextOrValue url = std::string();

  NavigateAction() : BaseAction(kType) {}

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("url", self.url, Rule::strict);
  }

  bool operator==(const NavigateAction&) const = default;
};

// A fixed wait of `timeout_ms`; no wait at all when that is null.
struct WaitAction : BaseAction {
  static constexpr std::string_view kName = "WaitAction";
  static constexpr ActionType kType = ActionType::WAIT;
  static constexpr Rule kDescriptionRule = Rule::description;

  std::string condition;

  WaitAction() : BaseAction(kType) {}

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("condition", self.condition, Rule::strict);
  }

  bool operator==(const WaitAction&) const = default;
};

// Waits for a load state of the page.
struct WaitForLoadAction : BaseAction {
  static constexpr std::string_view kName = "WaitForLoadAction";
  static constexpr ActionType kType = ActionType::WAIT_FOR_LOAD;
  static constexpr Rule kDescriptionRule = Rule::description;

  std::string state = "load";

  WaitForLoadAction() : BaseAction(kType) {}

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("state", self.state, Rule::strict);
  }

  bool operator==(const WaitForLoadAction&) const = default;
};

// Reloads the current page.
struct RefreshAction : BaseAction {
  static constexpr std::string_view kName = "RefreshAction";
  static constexpr ActionType kType = ActionType::REFRESH;
  static constexpr Rule kDescriptionRule = Rule::description;

  RefreshAction() : BaseAction(kType) {}

  bool operator==(const RefreshAction&) const = default;
};

// One step back in the page history.
struct GoBackAction : BaseAction {
  static constexpr std::string_view kName = "GoBackAction";
  static constexpr ActionType kType = ActionType::GO_BACK;
  static constexpr Rule kDescriptionRule = Rule::description;

  GoBackAction() : BaseAction(kType) {}

  bool operator==(const GoBackAction&) const = default;
};

// One step forward in the page history.
struct GoForwardAction : BaseAction {
  static constexpr std::string_view kName = "GoForwardAction";
  static constexpr ActionType kType = ActionType::GO_FORWARD;
  static constexpr Rule kDescriptionRule = Rule::description;

  GoForwardAction() : BaseAction(kType) {}

  bool operator==(const GoForwardAction&) const = default;
};

// Switches into the frame chain of `frame_info`.
struct SwitchFrameAction : BaseAction {
  static constexpr std::string_view kName = "SwitchFrameAction";
  static constexpr ActionType kType = ActionType::SWITCH_FRAME;
  static constexpr Rule kDescriptionRule = Rule::description;

  SwitchFrameAction() : BaseAction(kType) {}

  bool operator==(const SwitchFrameAction&) const = default;
};

// Answers a JavaScript dialog.
struct JsDialogAction : BaseAction {
  static constexpr std::string_view kName = "JsDialogAction";
  static constexpr ActionType kType = ActionType::JS_DIALOG;
  static constexpr Rule kDescriptionRule = Rule::description;

  std::string dialog_action = "dismiss";
  std::string dialog_type = "alert";
  std::string prompt_value;

  JsDialogAction() : BaseAction(kType) {}

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("dialog_action", self.dialog_action, Rule::strict);
    visit("dialog_type", self.dialog_type, Rule::strict);
    visit("prompt_value", self.prompt_value, Rule::strict);
  }

  bool operator==(const JsDialogAction&) const = default;
};

// An if/else step over two nested action lists.
struct ConditionalAction : BaseAction {
  static constexpr std::string_view kName = "ConditionalAction";
  static constexpr ActionType kType = ActionType::CONDITION;
  static constexpr Rule kDescriptionRule = Rule::description;

  std::string condition;
  DataValue condition_value = empty_literal();
  std::vector<Action> true_actions;
  std::vector<Action> false_actions;

  ConditionalAction() : BaseAction(kType) {}

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("condition", self.condition, Rule::strict);
    visit("condition_value", self.condition_value, Rule::strict);
    visit("true_actions", self.true_actions, Rule::strict);
    visit("false_actions", self.false_actions, Rule::strict);
  }

  bool operator==(const ConditionalAction&) const = default;
};

// A bounded retry-until loop around a nested action list.
struct WhileAction : BaseAction {
  static constexpr std::string_view kName = "WhileAction";
  static constexpr ActionType kType = ActionType::WHILE;
  static constexpr Rule kDescriptionRule = Rule::description;

  std::string condition;
  std::vector<Action> body_actions;
  long long max_iterations = 5;
  long long settle_ms = 500;

  WhileAction() : BaseAction(kType) {}

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("condition", self.condition, Rule::strict);
    visit("body_actions", self.body_actions, Rule::strict);
    visit("max_iterations", self.max_iterations, Rule::strict);
    visit("settle_ms", self.settle_ms, Rule::strict);
  }

  bool operator==(const WhileAction&) const = default;
};

// Waits until a described state of the page is reached.
struct WaitUntilAction : BaseAction {
  static constexpr std::string_view kName = "WaitUntilAction";
  static constexpr ActionType kType = ActionType::WAIT_UNTIL;
  static constexpr Rule kDescriptionRule = Rule::description;

  TextOrValue query = std::string();
  long long timeout = 30000;

  WaitUntilAction() : BaseAction(kType) {}

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("query", self.query, Rule::strict);
    visit("timeout", self.timeout, Rule::strict);
  }

  bool operator==(const WaitUntilAction&) const = default;
};

// Assigns a value to a test-level variable.
struct StoreAction : BaseAction {
  static constexpr std::string_view kName = "StoreAction";
  static constexpr ActionType kType = ActionType::STORE;
  static constexpr Rule kDescriptionRule = Rule::description;

  std::string variable_name;
  DataValue value = empty_literal();
  OptText condition_expression;

  StoreAction() : BaseAction(kType) {}

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("variable_name", self.variable_name, Rule::strict);
    visit("value", self.value, Rule::strict);
    visit("condition_expression", self.condition_expression, Rule::strict);
  }

  bool operator==(const StoreAction&) const = default;
};

// An assertion over an assertion tree.
struct AssertionAction : BaseAction {
  static constexpr std::string_view kName = "AssertionAction";
  static constexpr ActionType kType = ActionType::ASSERTION;
  static constexpr Rule kDescriptionRule = Rule::description;

  AnyValue assertion_tree = AnyValue::object();
  bool return_result = false;

  AssertionAction() : BaseAction(kType) {}

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("assertion_tree", self.assertion_tree, Rule::object);
    visit("return_result", self.return_result, Rule::strict);
  }

  bool operator==(const AssertionAction&) const = default;
};

// A deterministic assertion over the captured network traffic.
struct NetworkAssertionAction : BaseAction {
  static constexpr std::string_view kName = "NetworkAssertionAction";
  static constexpr ActionType kType = ActionType::NETWORK_ASSERTION;
  static constexpr Rule kDescriptionRule = Rule::description;

  AnyValue assertion_tree = AnyValue::object();
  bool return_result = false;

  NetworkAssertionAction() : BaseAction(kType) {}

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("assertion_tree", self.assertion_tree, Rule::object);
    visit("return_result", self.return_result, Rule::strict);
  }

  bool operator==(const NetworkAssertionAction&) const = default;
};

// An arithmetic computation over a math tree.
struct MathmaticAction : BaseAction {
  static constexpr std::string_view kName = "MathmaticAction";
  static constexpr ActionType kType = ActionType::MATHEMATICAL_OPERATION;
  static constexpr Rule kDescriptionRule = Rule::description;

  AnyValue mathmatic_tree = AnyValue::object();
  OptText output_variable;

  MathmaticAction() : BaseAction(kType) {}

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("mathmatic_tree", self.mathmatic_tree, Rule::object);
    visit("output_variable", self.output_variable, Rule::strict);
  }

  bool operator==(const MathmaticAction&) const = default;
};

// Reads a value from an element found by description through the DOM and text.
struct TextualQueryAction : BaseAction {
  static constexpr std::string_view kName = "TextualQueryAction";
  static constexpr ActionType kType = ActionType::TEXTUAL_QUERY;
  static constexpr Rule kDescriptionRule = Rule::description;

  OptText output_variable_name;
  OptTextOrValue return_type;
  OptText expected_value;
  OptText code_js;
  OptText selected_attribute_name;
  OptText regex_pattern;

  TextualQueryAction() : BaseAction(kType) { description = std::string(); }

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("output_variable_name", self.output_variable_name, Rule::strict);
    visit("return_type", self.return_type, Rule::strict);
    visit("expected_value", self.expected_value, Rule::strict);
    visit("code_js", self.code_js, Rule::strict);
    visit("selected_attribute_name", self.selected_attribute_name, Rule::strict);
    visit("regex_pattern", self.regex_pattern, Rule::strict);
  }

  bool operator==(const TextualQueryAction&) const = default;
};

// Reads a value by description from a screenshot; a null and an empty `code_js` differ.
struct VisionQueryAction : BaseAction {
  static constexpr std::string_view kName = "VisionQueryAction";
  static constexpr ActionType kType = ActionType::VISION_QUERY;
  static constexpr Rule kDescriptionRule = Rule::description;

  OptText output_variable_name;
  OptTextOrValue return_type;
  OptText expected_value;
  OptText code_js;

  VisionQueryAction() : BaseAction(kType) { description = std::string(); }

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("output_variable_name", self.output_variable_name, Rule::strict);
    visit("return_type", self.return_type, Rule::strict);
    visit("expected_value", self.expected_value, Rule::strict);
    visit("code_js", self.code_js, Rule::strict);
  }

  bool operator==(const VisionQueryAction&) const = default;
};

// Reads the page's current URL.
struct GetUrlAction : BaseAction {
  static constexpr std::string_view kName = "GetUrlAction";
  static constexpr ActionType kType = ActionType::GET_URL;
  static constexpr Rule kDescriptionRule = Rule::description;

  OptText output_variable;
  OptText code_js;

  GetUrlAction() : BaseAction(kType) {}

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("output_variable", self.output_variable, Rule::strict);
    visit("code_js", self.code_js, Rule::strict);
  }

  bool operator==(const GetUrlAction&) const = default;
};

// Reads the page's title.
struct GetTitleAction : BaseAction {
  static constexpr std::string_view kName = "GetTitleAction";
  static constexpr ActionType kType = ActionType::GET_TITLE;
  static constexpr Rule kDescriptionRule = Rule::description;

  OptText output_variable;
  OptText code_js;

  GetTitleAction() : BaseAction(kType) {}

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("output_variable", self.output_variable, Rule::strict);
    visit("code_js", self.code_js, Rule::strict);
  }

  bool operator==(const GetTitleAction&) const = default;
};

// Reads the number of pages open in the browser context.
struct GetWindowCountAction : BaseAction {
  static constexpr std::string_view kName = "GetWindowCountAction";
  static constexpr ActionType kType = ActionType::GET_WINDOW_COUNT;
  static constexpr Rule kDescriptionRule = Rule::description;

  OptText output_variable;

  GetWindowCountAction() : BaseAction(kType) {}

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("output_variable", self.output_variable, Rule::strict);
  }

  bool operator==(const GetWindowCountAction&) const = default;
};

// Runs a script in the page; its value is the result.
struct JavaScriptAction : BaseAction {
  static constexpr std::string_view kName = "JavaScriptAction";
  static constexpr ActionType kType = ActionType::EVALUATE_JS;
  static constexpr Rule kDescriptionRule = Rule::description;

  TextOrValue script = std::string();
  OptText output_variable;

  JavaScriptAction() : BaseAction(kType) {}

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("script", self.script, Rule::strict);
    visit("output_variable", self.output_variable, Rule::strict);
  }

  bool operator==(const JavaScriptAction&) const = default;
};

// Polls the run's network log for one request entry; polling fields in seconds.
struct NetworkQueryAction : BaseAction {
  static constexpr std::string_view kName = "NetworkQueryAction";
  static constexpr ActionType kType = ActionType::DRIVER_QUERY;
  static constexpr Rule kDescriptionRule = Rule::description;

  std::string method;
  std::string url;
  long long index = 0;
  std::string network_log_id;
  std::string output_variable;
  long long polling_interval = 2;
  long long max_polling_time = 10;

  NetworkQueryAction() : BaseAction(kType) {}

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("method", self.method, Rule::strict);
    visit("url", self.url, Rule::strict);
    visit("index", self.index, Rule::strict);
    visit("network_log_id", self.network_log_id, Rule::strict);
    visit("output_variable", self.output_variable, Rule::strict);
    visit("polling_interval", self.polling_interval, Rule::strict);
    visit("max_polling_time", self.max_polling_time, Rule::strict);
  }

  bool operator==(const NetworkQueryAction&) const = default;
};

// A recorded textual-visual extraction, kept so that it replays identically.
struct TextualAnalyzerQueryAction : BaseAction {
  static constexpr std::string_view kName = "TextualAnalyzerQueryAction";
  static constexpr ActionType kType = ActionType::TEXTUAL_ANALYZER;
  static constexpr Rule kDescriptionRule = Rule::description_text_or_value;

  std::string wrapped_js;
  std::vector<std::string> locators;
  std::string operator_ = "contains";  // `operator` is a keyword here; its key is "operator"
  std::vector<std::string> transforms;
  std::string query;
  OptText expected_value;
  bool needs_unit_conversion = false;
  OptText output_variable_name;

  TextualAnalyzerQueryAction() : BaseAction(kType) { description = std::string(); }

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("wrapped_js", self.wrapped_js, Rule::strict);
    visit("locators", self.locators, Rule::strict);
    visit("operator", self.operator_, Rule::strict);
    visit("transforms", self.transforms, Rule::strict);
    visit("query", self.query, Rule::strict);
    visit("expected_value", self.expected_value, Rule::strict);
    visit("needs_unit_conversion", self.needs_unit_conversion, Rule::strict);
    visit("output_variable_name", self.output_variable_name, Rule::strict);
  }

  bool operator==(const TextualAnalyzerQueryAction&) const = default;
};

// Extraction code over the network, WebSocket and server-sent-event captures.
struct DevToolsNetworkQueryAction : BaseAction {
  static constexpr std::string_view kName = "DevToolsNetworkQueryAction";
  static constexpr ActionType kType = ActionType::DEVTOOLS_NETWORK_QUERY;
  static constexpr Rule kDescriptionRule = Rule::description_text;

  std::string code;
  std::string code_js;
  OptText output_variable_name;
  bool uses_websocket = false;
  bool uses_sse = false;

  DevToolsNetworkQueryAction() : BaseAction(kType) { description = std::string(); }

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("code", self.code, Rule::strict);
    visit("code_js", self.code_js, Rule::strict);
    visit("output_variable_name", self.output_variable_name, Rule::strict);
    visit("uses_websocket", self.uses_websocket, Rule::strict);
    visit("uses_sse", self.uses_sse, Rule::strict);
  }

  bool operator==(const DevToolsNetworkQueryAction&) const = default;
};

// Extraction code over the log of API calls made in the run.
struct ApiCallsQueryAction : BaseAction {
  static constexpr std::string_view kName = "ApiCallsQueryAction";
  static constexpr ActionType kType = ActionType::API_CALLS_QUERY;
  static constexpr Rule kDescriptionRule = Rule::description_text;

  std::string code;
  std::string code_js;
  OptText output_variable_name;

  ApiCallsQueryAction() : BaseAction(kType) { description = std::string(); }

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("code", self.code, Rule::strict);
    visit("code_js", self.code_js, Rule::strict);
    visit("output_variable_name", self.output_variable_name, Rule::strict);
  }

  bool operator==(const ApiCallsQueryAction&) const = default;
};

// Extraction code over the console log.
struct DevToolsConsoleQueryAction : BaseAction {
  static constexpr std::string_view kName = "DevToolsConsoleQueryAction";
  static constexpr ActionType kType = ActionType::DEVTOOLS_CONSOLE_QUERY;
  static constexpr Rule kDescriptionRule = Rule::description_text;

  std::string code;
  std::string code_js;
  OptText output_variable_name;

  DevToolsConsoleQueryAction() : BaseAction(kType) { description = std::string(); }

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("code", self.code, Rule::strict);
    visit("code_js", self.code_js, Rule::strict);
    visit("output_variable_name", self.output_variable_name, Rule::strict);
  }

  bool operator==(const DevToolsConsoleQueryAction&) const = default;
};

// Extraction code over the Core Web Vitals.
struct DevToolsPerformanceQueryAction : BaseAction {
  static constexpr std::string_view kName = "DevToolsPerformanceQueryAction";
  static constexpr ActionType kType = ActionType::DEVTOOLS_PERFORMANCE_QUERY;
  static constexpr Rule kDescriptionRule = Rule::description_text;

  std::string code;
  std::string code_js;
  OptText output_variable_name;

  DevToolsPerformanceQueryAction() : BaseAction(kType) { description = std::string(); }

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("code", self.code, Rule::strict);
    visit("code_js", self.code_js, Rule::strict);
    visit("output_variable_name", self.output_variable_name, Rule::strict);
  }

  bool operator==(const DevToolsPerformanceQueryAction&) const = default;
};

// Extraction code over the browser's cookies.
struct DevToolsCookiesQueryAction : BaseAction {
  static constexpr std::string_view kName = "DevToolsCookiesQueryAction";
  static constexpr ActionType kType = ActionType::DEVTOOLS_COOKIES_QUERY;
  static constexpr Rule kDescriptionRule = Rule::description_text;

  std::string code;
  std::string code_js;
  OptText output_variable_name;

  DevToolsCookiesQueryAction() : BaseAction(kType) { description = std::string(); }

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("code", self.code, Rule::strict);
    visit("code_js", self.code_js, Rule::strict);
    visit("output_variable_name", self.output_variable_name, Rule::strict);
  }

  bool operator==(const DevToolsCookiesQueryAction&) const = default;
};

// Extraction code over the page's localStorage.
struct DevToolsStorageQueryAction : BaseAction {
  static constexpr std::string_view kName = "DevToolsStorageQueryAction";
  static constexpr ActionType kType = ActionType::DEVTOOLS_STORAGE_QUERY;
  static constexpr Rule kDescriptionRule = Rule::description_text;

  std::string code;
  std::string code_js;
  OptText output_variable_name;

  DevToolsStorageQueryAction() : BaseAction(kType) { description = std::string(); }

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("code", self.code, Rule::strict);
    visit("code_js", self.code_js, Rule::strict);
    visit("output_variable_name", self.output_variable_name, Rule::strict);
  }

  bool operator==(const DevToolsStorageQueryAction&) const = default;
};

// Extraction code over the virtual clipboard.
struct DevToolsClipboardQueryAction : BaseAction {
  static constexpr std::string_view kName = "DevToolsClipboardQueryAction";
  static constexpr ActionType kType = ActionType::DEVTOOLS_CLIPBOARD_QUERY;
  static constexpr Rule kDescriptionRule = Rule::description_text;

  std::string code;
  std::string code_js;
  OptText output_variable_name;

  DevToolsClipboardQueryAction() : BaseAction(kType) { description = std::string(); }

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("code", self.code, Rule::strict);
    visit("code_js", self.code_js, Rule::strict);
    visit("output_variable_name", self.output_variable_name, Rule::strict);
  }

  bool operator==(const DevToolsClipboardQueryAction&) const = default;
};

// An HTTP API request; texts keep their templates for the binding to resolve.
struct ApiAction : BaseAction {
  static constexpr std::string_view kName = "ApiAction";
  static constexpr ActionType kType = ActionType::API_CALL;
  static constexpr Rule kDescriptionRule = Rule::description;

  OptTextOrValue method = std::string("GET");
  OptTextOrValue url = std::string();
  OptTextOrValue headers;
  OptTextOrValue body;
  OptTextOrValue params;
  OptTextOrValue authorization;
  OptTextOrValue timeout = std::string("30000");
  bool verify = true;
  OptText output_variable;

  ApiAction() : BaseAction(kType) {}

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("method", self.method, Rule::coerce_text);
    visit("url", self.url, Rule::coerce_text);
    visit("headers", self.headers, Rule::coerce_text);
    visit("body", self.body, Rule::coerce_text);
    visit("params", self.params, Rule::coerce_text);
    visit("authorization", self.authorization, Rule::coerce_text);
    visit("timeout", self.timeout, Rule::coerce_text);
    visit("verify", self.verify, Rule::strict);
    visit("output_variable", self.output_variable, Rule::strict);
  }

  bool operator==(const ApiAction&) const = default;
};

// A database query through the vantor service; `query` is base64 SQL, passed untouched.
struct DbQueryAction : BaseAction {
  static constexpr std::string_view kName = "DbQueryAction";
  static constexpr ActionType kType = ActionType::DB_QUERY;
  static constexpr Rule kDescriptionRule = Rule::description;

  OptTextOrValue query = std::string();
  OptTextOrValue db_id = std::string();
  OptTextOrValue db_name = std::string();
  OptTextOrValue timeout = std::string("10000");
  OptTextOrValue tunnel_id = std::string();
  OptTextOrValue auth_header = std::string();
  OptTextOrValue vantor_url = std::string();
  OptText output_variable;

  DbQueryAction() : BaseAction(kType) {}

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("query", self.query, Rule::coerce_text);
    visit("db_id", self.db_id, Rule::coerce_text);
    visit("db_name", self.db_name, Rule::coerce_text);
    visit("timeout", self.timeout, Rule::coerce_text);
    visit("tunnel_id", self.tunnel_id, Rule::coerce_text);
    visit("auth_header", self.auth_header, Rule::coerce_text);
    visit("vantor_url", self.vantor_url, Rule::coerce_text);
    visit("output_variable", self.output_variable, Rule::strict);
  }

  bool operator==(const DbQueryAction&) const = default;
};

// A snapshot for visual comparison.
struct VisaroScreenshotAction : BaseAction {
  static constexpr std::string_view kName = "VisaroScreenshotAction";
  static constexpr ActionType kType = ActionType::VISARO_SCREENSHOT;
  static constexpr Rule kDescriptionRule = Rule::description;

  std::string name;

  VisaroScreenshotAction() : BaseAction(kType) {}

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("name", self.name, Rule::strict);
  }

  bool operator==(const VisaroScreenshotAction&) const = default;
};

// Sets cookies in the browser context; a cookie's "value" may be a data value.
struct SetCookiesAction : BaseAction {
  static constexpr std::string_view kName = "SetCookiesAction";
  static constexpr ActionType kType = ActionType::SET_COOKIES;
  static constexpr Rule kDescriptionRule = Rule::description_text;

  std::vector<ValueMap> cookies;

  SetCookiesAction() : BaseAction(kType) { description = std::string(); }

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("cookies", self.cookies, Rule::cookie_maps);
  }

  bool operator==(const SetCookiesAction&) const = default;
};

// Deletes cookies by name.
struct DeleteCookiesAction : BaseAction {
  static constexpr std::string_view kName = "DeleteCookiesAction";
  static constexpr ActionType kType = ActionType::DELETE_COOKIES;
  static constexpr Rule kDescriptionRule = Rule::description_text;

  std::vector<std::string> names;

  DeleteCookiesAction() : BaseAction(kType) { description = std::string(); }

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("names", self.names, Rule::strict);
  }

  bool operator==(const DeleteCookiesAction&) const = default;
};

// Clears all cookies of the browser context.
struct ClearCookiesAction : BaseAction {
  static constexpr std::string_view kName = "ClearCookiesAction";
  static constexpr ActionType kType = ActionType::CLEAR_COOKIES;
  static constexpr Rule kDescriptionRule = Rule::description_text;

  ClearCookiesAction() : BaseAction(kType) { description = std::string(); }

  bool operator==(const ClearCookiesAction&) const = default;
};

// Reads the browser's cookies with a traversal of the cookie list.
struct GetCookiesAction : BaseAction {
  static constexpr std::string_view kName = "GetCookiesAction";
  static constexpr ActionType kType = ActionType::GET_COOKIES;
  static constexpr Rule kDescriptionRule = Rule::description_text;

  std::vector<AnyValue> attributes;
  std::string field;
  OptText output_variable_name;

  GetCookiesAction() : BaseAction(kType) { description = std::string(); }

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("attributes", self.attributes, Rule::object);
    visit("field", self.field, Rule::strict);
    visit("output_variable_name", self.output_variable_name, Rule::strict);
  }

  bool operator==(const GetCookiesAction&) const = default;
};

// Sets localStorage entries of the current page's origin.
struct SetLocalStorageAction : BaseAction {
  static constexpr std::string_view kName = "SetLocalStorageAction";
  static constexpr ActionType kType = ActionType::SET_LOCAL_STORAGE;
  static constexpr Rule kDescriptionRule = Rule::description_text;

  ValueMap items;

  SetLocalStorageAction() : BaseAction(kType) { description = std::string(); }

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("items", self.items, Rule::data_values);
  }

  bool operator==(const SetLocalStorageAction&) const = default;
};

// Removes localStorage keys of the current page's origin.
struct DeleteLocalStorageAction : BaseAction {
  static constexpr std::string_view kName = "DeleteLocalStorageAction";
  static constexpr ActionType kType = ActionType::DELETE_LOCAL_STORAGE;
  static constexpr Rule kDescriptionRule = Rule::description_text;

  std::vector<std::string> keys;

  DeleteLocalStorageAction() : BaseAction(kType) { description = std::string(); }

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("keys", self.keys, Rule::strict);
  }

  bool operator==(const DeleteLocalStorageAction&) const = default;
};

// Clears all localStorage entries of the current page's origin.
struct ClearLocalStorageAction : BaseAction {
  static constexpr std::string_view kName = "ClearLocalStorageAction";
  static constexpr ActionType kType = ActionType::CLEAR_LOCAL_STORAGE;
  static constexpr Rule kDescriptionRule = Rule::description_text;

  ClearLocalStorageAction() : BaseAction(kType) { description = std::string(); }

  bool operator==(const ClearLocalStorageAction&) const = default;
};

// Writes the virtual test clipboard.
struct SetClipboardAction : BaseAction {
  static constexpr std::string_view kName = "SetClipboardAction";
  static constexpr ActionType kType = ActionType::SET_CLIPBOARD;
  static constexpr Rule kDescriptionRule = Rule::description_text;

  AnyOrData text = AnyValue("");
  OptText html;

  SetClipboardAction() : BaseAction(kType) { description = std::string(); }

  template <class Self, class Visit>
  static void visit_own_fields(Self& self, Visit&& visit) {
    visit("text", self.text, Rule::data_values);
    visit("html", self.html, Rule::strict);
  }

  bool operator==(const SetClipboardAction&) const = default;
};

// Pastes the virtual clipboard's current entry at the focused element.
struct PasteClipboardAction : BaseAction {
  static constexpr std::string_view kName = "PasteClipboardAction";
  static constexpr ActionType kType = ActionType::PASTE_CLIPBOARD;
  static constexpr Rule kDescriptionRule = Rule::description_text;

  PasteClipboardAction() : BaseAction(kType) { description = std::string(); }

  bool operator==(const PasteClipboardAction&) const = default;
};

// Clears the virtual test clipboard.
struct ClearClipboardAction : BaseAction {
  static constexpr std::string_view kName = "ClearClipboardAction";
  static constexpr ActionType kType = ActionType::CLEAR_CLIPBOARD;
  static constexpr Rule kDescriptionRule = Rule::description_text;

  ClearClipboardAction() : BaseAction(kType) { description = std::string(); }

  bool operator==(const ClearClipboardAction&) const = default;
};

using ActionVariant = std::variant<
    ClickAction,
    TypeAction,
    NavigateAction,
    RefreshAction,
    WaitAction,
    ScrollAction,
    SelectAction,
    StoreAction,
    ConditionalAction,
    ApiAction,
    SwitchFrameAction,
    TextualQueryAction,
    HoverAction,
    InputAction,
    SearchAction,
    ClearAction,
    SwitchTabAction,
    CloseTabAction,
    NewTabAction,
    VisionQueryAction,
    AssertionAction,
    MathmaticAction,
    SendKeysAction,
    DragDropAction,
    GetUrlAction,
    GetTitleAction,
    GetWindowCountAction,
    WaitForLoadAction,
    JavaScriptAction,
    WaitUntilAction,
    FillAction,
    DbQueryAction,
    GoBackAction,
    GoForwardAction,
    ScrollIntoViewAction,
    VisaroScreenshotAction,
    NetworkQueryAction,
    NetworkAssertionAction,
    UploadFileAction,
    WhileAction,
    JsDialogAction,
    DevToolsNetworkQueryAction,
    ApiCallsQueryAction,
    DevToolsConsoleQueryAction,
    DevToolsPerformanceQueryAction,
    DevToolsCookiesQueryAction,
    DevToolsStorageQueryAction,
    SetCookiesAction,
    DeleteCookiesAction,
    ClearCookiesAction,
    GetCookiesAction,
    SetLocalStorageAction,
    DeleteLocalStorageAction,
    ClearLocalStorageAction,
    SetClipboardAction,
    PasteClipboardAction,
    ClearClipboardAction,
    DevToolsClipboardQueryAction,
    TextualAnalyzerQueryAction>;

// Any concrete action record. Nested action lists (conditionals, loops) hold these.
struct Action : ActionVariant {
  using ActionVariant::ActionVariant;

  const BaseAction& base() const {
    return std::visit([](const auto& record) -> const BaseAction& { return record; },
                      static_cast<const ActionVariant&>(*this));
  }
  BaseAction& base() {
    return std::visit([](auto& record) -> BaseAction& { return record; }, static_cast<ActionVariant&>(*this));
  }
  ActionType type() const { return base().type; }
  // The record's class name ("ClickAction").
  std::string_view record_name() const;

  friend bool operator==(const Action& a, const Action& b) {
    return static_cast<const ActionVariant&>(a) == static_cast<const ActionVariant&>(b);
  }
};

// Every field of a record in declaration order, as visit(name, field, rule).
template <class Record, class Visit>
void visit_fields(Record& record, Visit&& visit) {
  using Plain = std::remove_const_t<Record>;
  BaseAction::visit_base_fields(record, visit, Plain::kDescriptionRule);
  if constexpr (std::is_base_of_v<TabsAction, Plain>) TabsAction::visit_tab_fields(record, visit);
  Plain::visit_own_fields(record, visit);
}

// Whether a kind has a record class (four kinds have none).
bool has_record(ActionType type);
// A record of that kind with every field at its default; throws
// std::invalid_argument for a kind without a record.
Action make_action(ActionType type);

Json to_dict(const Action& action);
// Dispatches on "type" (the kind's text value), or on "record" when present. Refuses a non-object, a
// missing, unknown or record-less kind, a key the record does not have, and a
// value of the wrong type, with ActionFormatError naming the field. Fields not
// given keep their defaults (a missing action_id gets a fresh identity).
Action action_from_dict(const Json& data);

}  // namespace abstract_syntax_tree::action
