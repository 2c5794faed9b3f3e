/*
 * Pins how the browser and history records turn into JSON maps, how a history entry is read back,
 * and how records print as text. The table-driven cases build a record, call to_dict and compare
 * the dumped text, so key order and omitted keys count as much as values. The history tests share
 * full_entry, which fills every field, and follow it through writing, reading, lookup by name and
 * equality. The printing test starts a Python interpreter, evaluates equivalent dataclass
 * expressions there, and expects the same repr line by line.
 */
#include "agent/browser_protocol.hpp"

#include "python_oracle.hpp"

#include "base/pytext.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace agent {
namespace {

using base::pytext::dumps;
using base::pytext::loads;

// Lets a test give a JSON field as literal text, which is parsed and then wrapped in the box type
// the records hold.
JsonBox box_of(const char* json) { return JsonBox(loads(json)); }

// The dict is a callable, so the record is built while its test runs and not when the table is set
// up. The what text doubles as the test name, which is why it uses underscores.
struct DictCase {
  const char* what;
  std::function<Json()> dict;
  const char* expected;
};

class DictForm : public ::testing::TestWithParam<DictCase> {};

// The comparison is on text, so a key written in another order fails even though the two maps
// would hold the same data.
TEST_P(DictForm, KeysAndValuesAsWritten) {
  EXPECT_EQ(dumps(GetParam().dict()), GetParam().expected);
}

// Sets the role and leaves the other fields at their defaults, so a case shows only what it
// changes.
AccessibilityNode node(std::string role) {
  AccessibilityNode n;
  n.role = std::move(role);
  return n;
}

INSTANTIATE_TEST_SUITE_P(
    Records, DictForm,
    ::testing::Values(
        DictCase{"node_from_role_alone", [] { return node("button").to_dict(); },
                 R"({"role": "button", "name": ""})"},
        DictCase{"node_states_false_are_written_when_present_flags_only_when_true",
                 [] {
                   // These states are optional, and a set value is written even when it is false.
                   // Leaving it out would make "not checked" look like "not known".
                   AccessibilityNode n = node("checkbox");
                   n.in_viewport = false;
                   n.is_visible = false;
                   n.checked = FlagOrText{false};
                   n.expanded = false;
                   n.selected = false;
                   n.pressed = FlagOrText{std::string("mixed")};
                   // Zero and the empty autocomplete and orientation texts also count as present,
                   // so their keys appear in the expected map.
                   n.level = 0;
                   n.autocomplete = "";
                   n.multiselectable = false;
                   n.orientation = "";
                   // These four texts follow the other rule: when empty they are left out, just as
                   // if they had never been set.
                   n.roledescription = "";
                   n.haspopup = "";
                   n.url = "";
                   n.keyshortcuts = "";
                   // The backend id is kept on the record but never reaches the map, so 42 is
                   // missing from the expected text.
                   n.backend_dom_node_id = 42;
                   return n.to_dict();
                 },
                 R"({"role": "checkbox", "name": "", "in_viewport": false, "is_visible": false, )"
                 R"("checked": false, "expanded": false, "selected": false, "pressed": "mixed", "level": 0, )"
                 R"("autocomplete": "", "multiselectable": false, "orientation": ""})"},
        DictCase{"node_with_every_flag_true_and_texts",
                 [] {
                   AccessibilityNode n = node("textbox");
                   n.name = "Email";
                   n.description = "Your address";
                   n.value = "a@b.c";
                   n.bounding_box = box_of(R"({"x": 1.5, "y": 2, "width": 30, "height": 4})");
                   // These four are plain flags that are written only when true. The previous case
                   // leaves them false, and its map has no such keys.
                   n.focused = n.disabled = n.readonly = n.required = true;
                   n.checked = FlagOrText{true};
                   n.roledescription = "field";
                   n.haspopup = "listbox";
                   n.url = "https://x.test/";
                   n.keyshortcuts = "Alt+S";
                   return n.to_dict();
                 },
                 R"({"role": "textbox", "name": "Email", "description": "Your address", "value": "a@b.c", )"
                 R"("bounding_box": {"x": 1.5, "y": 2, "width": 30, "height": 4}, "focused": true, )"
                 R"("disabled": true, "checked": true, "readonly": true, "required": true, )"
                 R"("roledescription": "field", "haspopup": "listbox", "url": "https://x.test/", )"
                 R"("keyshortcuts": "Alt+S"})"},
        DictCase{"node_children_recursively_in_order",
                 [] {
                   AccessibilityNode root = node("main");
                   AccessibilityNode list = node("list");
                   // The child lists hold nodes by value, so list must get its own children before
                   // it is copied into root on the next line.
                   list.children = {node("listitem"), node("link")};
                   root.children = {list, node("button")};
                   // Sets the id on a nested node to show that children leave it out as well.
                   root.children[1].backend_dom_node_id = 7;
                   return root.to_dict();
                 },
                 R"({"role": "main", "name": "", "children": [{"role": "list", "name": "", "children": )"
                 R"([{"role": "listitem", "name": ""}, {"role": "link", "name": ""}]}, )"
                 R"({"role": "button", "name": ""}]})"},
        DictCase{"element_visible_and_enabled",
                 [] {
                   // Visible and enabled are the defaults and are not written, so only the tag
                   // name remains.
                   ElementInfo e;
                   e.tag_name = "input";
                   return e.to_dict();
                 },
                 R"({"tag_name": "input"})"},
        DictCase{"element_hidden_disabled_with_attributes",
                 [] {
                   ElementInfo e;
                   e.tag_name = "button";
                   e.role = "button";
                   e.name = "Go";
                   // Here false is the unusual state, so these two flags are written when false,
                   // the reverse of the node's flags.
                   e.is_visible = false;
                   e.is_enabled = false;
                   e.attributes = box_of(R"({"type": "submit"})");
                   // A box whose sides are all zero is still a box and is written in full.
                   e.bounding_box = box_of(R"({"x": 0, "y": 0, "width": 0, "height": 0})");
                   return e.to_dict();
                 },
                 R"({"tag_name": "button", "role": "button", "name": "Go", )"
                 R"("bounding_box": {"x": 0, "y": 0, "width": 0, "height": 0}, "is_visible": false, )"
                 R"("is_enabled": false, "attributes": {"type": "submit"}})"},
        DictCase{"focused_element_minimal",
                 [] {
                   // The state and attributes start as empty objects, and empty ones are omitted
                   // along with the empty texts.
                   FocusedElement f;
                   f.tag = "input";
                   f.role = "textbox";
                   return f.to_dict();
                 },
                 R"({"tag": "input", "role": "textbox"})"},
        DictCase{"focused_element_full",
                 [] {
                   FocusedElement f;
                   f.tag = "input";
                   f.role = "textbox";
                   f.name = "Search";
                   // The object has one entry, so it is written. Only the object's own emptiness
                   // counts, not the false inside it.
                   f.state = box_of(R"({"disabled": false})");
                   f.attributes = box_of(R"({"placeholder": "Find"})");
                   f.text_content = "x";
                   f.bounding_box = box_of(R"({"x": 1, "y": 2, "width": 3, "height": 4})");
                   return f.to_dict();
                 },
                 R"({"tag": "input", "role": "textbox", "name": "Search", "state": {"disabled": false}, )"
                 R"("attributes": {"placeholder": "Find"}, "text_content": "x", )"
                 R"("bounding_box": {"x": 1, "y": 2, "width": 3, "height": 4}})"},
        DictCase{"tab_info_always_all_keys",
                 [] { return TabInfo{0, "", "", false}.to_dict(); },
                 R"({"index": 0, "url": "", "title": "", "active": false})"},
        DictCase{"dom_mutation_always_all_keys",
                 [] { return DOMMutation{"added", "div", "main > div.card", "", 0.0}.to_dict(); },
                 R"({"mutation_type": "added", "tag_name": "div", "selector_hint": "main > div.card", )"
                 R"("details": "", "timestamp_ms": 0.0})"},
        DictCase{"empty_diff_snapshot", [] { return DOMDiffSnapshot::empty().to_dict(); },
                 R"({"mutations": [], "overflow": false, "start_time_ms": 0.0, "end_time_ms": 0.0, )"
                 R"("total_raw_mutations": 0})"},
        DictCase{"diff_snapshot_with_mutations",
                 [] {
                   DOMDiffSnapshot s;
                   // Each mutation is filled by position: type, tag name, selector hint, details
                   // and time. Reordering the struct's fields would swap texts here without a
                   // compile error.
                   s.mutations = {{"text_changed", "span", "p > span", "a -> b", 12.5},
                                  {"removed", "li", "ul#menu", "Old", 20.0}};
                   s.overflow = true;
                   s.start_time_ms = 100.25;
                   s.end_time_ms = 200.0;
                   // The raw count is stored as given and is independent of the list: 9 is written
                   // beside two mutations.
                   s.total_raw_mutations = 9;
                   return s.to_dict();
                 },
                 R"({"mutations": [{"mutation_type": "text_changed", "tag_name": "span", )"
                 R"("selector_hint": "p > span", "details": "a -> b", "timestamp_ms": 12.5}, )"
                 R"({"mutation_type": "removed", "tag_name": "li", "selector_hint": "ul#menu", )"
                 R"("details": "Old", "timestamp_ms": 20.0}], "overflow": true, "start_time_ms": 100.25, )"
                 R"("end_time_ms": 200.0, "total_raw_mutations": 9})"},
        DictCase{"history_entry_writes_all_18_keys",
                 [] {
                   // Unset optional fields are written as null, so a reader can rely on the keys
                   // being there. The record has 19 fields; the click feedback set below is the
                   // one left out, which gives 18 keys.
                   HistoryEntry h;
                   h.step = 1;
                   h.action_type = "click";
                   h.action_instruction = "Click Go";
                   h.success = true;
                   h.click_target_feedback = box_of(R"({"tag": "button"})");
                   return h.to_dict();
                 },
                 R"({"step": 1, "action_type": "click", "action_instruction": "Click Go", "success": true, )"
                 R"("error": null, "action_params": null, "coordinates": null, "rationale": null, )"
                 R"("current_goal": null, "focus_after_action": null, "dom_locator": null, )"
                 R"("verification": null, "passed": null, "composite_operator": null, "sub_results": null, )"
                 R"("child_history": null, "variable_refs": null, "human_description": null})"}),
    [](const ::testing::TestParamInfo<DictCase>& info) { return std::string(info.param.what); });

TEST(BrowserRecords, EachDictCallBuildsANewMapAndDefaultsAreUnshared) {
  const DOMDiffSnapshot a = DOMDiffSnapshot::empty();
  Json first = a.to_dict();
  // Changes only the returned map. If to_dict handed out shared storage, the next call would show
  // the added 1.
  first["mutations"].push_back(1);
  EXPECT_TRUE(a.to_dict()["mutations"].empty());

  // Two default-built records must each own their state object, or a key added to one would turn
  // up in the other.
  FocusedElement one, two;
  one.state->emplace("checked", true);
  EXPECT_TRUE(two.state->empty());
  EXPECT_TRUE(FocusedElement{}.attributes->is_object());
}

// Gives every field a value that differs from its default, so a field lost in a round trip or
// skipped by a comparison changes the result. A new field should be added here too.
HistoryEntry full_entry() {
  HistoryEntry h;
  h.step = 4;
  h.action_type = "assert";
  h.action_instruction = "Check the total";
  h.success = false;
  h.error = "mismatch";
  h.action_params = box_of(R"({"text": "x", "nested": {"k": [1, 2.5]}})");
  h.coordinates = box_of(R"({"x": 10, "y": 20})");
  h.rationale = "because";
  h.current_goal = "pay";
  h.focus_after_action = box_of(R"({"focused": false})");
  h.dom_locator = "role=button[name='Pay']";
  h.verification = "total is 5";
  // An optional holding false, which has to stay distinct from an unset one.
  h.passed = false;
  h.composite_operator = "or";
  h.sub_results = box_of(R"([{"passed": true}])");
  h.child_history = box_of(R"([{"step": 1}])");
  h.click_target_feedback = box_of(R"({"tag": "div"})");
  // The braces are part of the key and must survive as ordinary text.
  h.variable_refs = box_of(R"({"{{user}}": "ann"})");
  h.human_description = "Checking the total";
  return h;
}

TEST(HistoryEntryDict, RoundTripKeepsEveryFieldButTheClickFeedback) {
  const HistoryEntry h = full_entry();
  HistoryEntry expected = h;
  // The map never carries this field, so the entry read back cannot have it.
  expected.click_target_feedback.reset();
  EXPECT_EQ(HistoryEntry::from_dict(h.to_dict()), expected);
  // Reading from a record drops the click feedback as well, so both overloads give equal entries.
  EXPECT_EQ(HistoryEntry::from_dict(h), expected);
  // Through text too, as entries travel between runs.
  EXPECT_EQ(HistoryEntry::from_dict(loads(dumps(h.to_dict()))), expected);
}

TEST(HistoryEntryDict, EmptyMapGivesTheDefaultsAndUnknownKeysAreIgnored) {
  // The click feedback key is treated like an unknown one: even when the input holds it, the field
  // stays empty.
  const HistoryEntry h = HistoryEntry::from_dict(loads(R"({"extra": 1, "click_target_feedback": {"a": 1}})"));
  EXPECT_EQ(h.step, 0);
  EXPECT_EQ(h.action_type, "unknown");
  EXPECT_EQ(h.action_instruction, "");
  EXPECT_FALSE(h.success);
  EXPECT_FALSE(h.error || h.action_params || h.passed || h.click_target_feedback || h.human_description);
  // A null value reads as absent, the same as a missing key.
  const HistoryEntry n = HistoryEntry::from_dict(loads(R"({"action_type": null, "passed": null})"));
  EXPECT_EQ(n.action_type, "unknown");
  EXPECT_FALSE(n.passed.has_value());
}

TEST(HistoryEntryDict, ValuesOfAnotherKindAreRefusedNotConverted) {
  // Numbers in text, fractions for an integer, and 1 for a boolean are all refused. A caller with
  // loosely typed data must convert it first.
  for (const char* bad : {R"({"step": "3"})", R"({"step": 2.5})", R"({"success": 1})", R"({"error": 5})",
                          R"({"passed": "yes"})"})
    EXPECT_THROW(HistoryEntry::from_dict(loads(bad)), std::invalid_argument) << bad;
  // The outermost value must be an object, so an array is refused as a whole.
  EXPECT_THROW(HistoryEntry::from_dict(loads("[1]")), std::invalid_argument);
  // Fields of any kind keep what they were given.
  const HistoryEntry h = HistoryEntry::from_dict(loads(R"({"action_params": "plain", "sub_results": 3})"));
  // The first star opens the optional and the second opens the box, which gives the JSON value
  // itself.
  EXPECT_EQ(dumps(**h.action_params), R"("plain")");
  EXPECT_EQ(dumps(**h.sub_results), "3");
}

// Access by name comes in two forms: the brackets throw on an unknown name, while get returns its
// fallback, or null when none is given. Both can see the click feedback that to_dict leaves out.
TEST(HistoryEntryDict, MappingReadsByFieldName) {
  const HistoryEntry h = full_entry();
  EXPECT_EQ(h["step"], Json(4));
  EXPECT_EQ(h["passed"], Json(false));
  EXPECT_EQ(dumps(h["click_target_feedback"]), R"({"tag": "div"})");
  EXPECT_EQ(dumps(h.get("click_target_feedback")), R"({"tag": "div"})");
  // The field exists but is unset, so the brackets answer null and do not throw.
  EXPECT_TRUE(HistoryEntry{}["error"].is_null());
  try {
    (void)h["nope"];
    ADD_FAILURE() << "an unknown name must fail";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "'HistoryEntry' object has no attribute 'nope'");
  }
  EXPECT_TRUE(h.get("nope").is_null());
  EXPECT_EQ(h.get("nope", Json("fallback")), Json("fallback"));
  EXPECT_EQ(h.get("rationale", Json("fallback")), Json("because"));
  // A field that holds absent answers null, not the fallback: the record has the field.
  EXPECT_TRUE(HistoryEntry{}.get("error", Json("fallback")).is_null());
}

TEST(HistoryEntryDict, EqualityIsOverAllFields) {
  HistoryEntry a = full_entry(), b = full_entry();
  EXPECT_EQ(a, b);
  // Equality includes the click feedback, so a round-tripped entry does not equal an original that
  // had it.
  b.click_target_feedback.reset();
  EXPECT_NE(a, b);
  // The copy must be deep. The next line changes the nested 1 to 2 in b only; if the two shared
  // storage, a would change as well and they would still compare equal.
  b = a;
  (**b.action_params)["nested"]["k"][0] = 2;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace agent

namespace agent {
namespace {

// The readable text form reads like the record type written in Python, which
// the oracle declares with the same fields and defaults.
constexpr const char* kPythonRecords = R"(
from dataclasses import dataclass, field
from typing import Any

@dataclass
class AccessibilityNode:
    role: str
    name: str = ""
    description: str = ""
    value: str = ""
    bounding_box: Any = None
    in_viewport: Any = None
    is_visible: Any = None
    focused: bool = False
    disabled: bool = False
    checked: Any = None
    expanded: Any = None
    selected: Any = None
    pressed: Any = None
    readonly: bool = False
    required: bool = False
    level: Any = None
    autocomplete: Any = None
    multiselectable: Any = None
    orientation: Any = None
    roledescription: Any = None
    haspopup: Any = None
    url: Any = None
    keyshortcuts: Any = None
    backend_dom_node_id: Any = None
    children: list = field(default_factory=list)

@dataclass
class ElementInfo:
    tag_name: str
    role: str = ""
    name: str = ""
    value: str = ""
    bounding_box: Any = None
    is_visible: bool = True
    is_enabled: bool = True
    attributes: dict = field(default_factory=dict)

@dataclass
class ViewportSize:
    width: int
    height: int

@dataclass
class DOMMutation:
    mutation_type: str
    tag_name: str
    selector_hint: str
    details: str
    timestamp_ms: float

@dataclass
class DOMDiffSnapshot:
    mutations: list
    overflow: bool
    start_time_ms: float
    end_time_ms: float
    total_raw_mutations: int

@dataclass
class HistoryEntry:
    step: int
    action_type: str
    action_instruction: str
    success: bool
    error: Any = None
    action_params: Any = None
    coordinates: Any = None
    rationale: Any = None
    current_goal: Any = None
    focus_after_action: Any = None
    dom_locator: Any = None
    verification: Any = None
    passed: Any = None
    composite_operator: Any = None
    sub_results: Any = None
    child_history: Any = None
    click_target_feedback: Any = None
    variable_refs: Any = None
    human_description: Any = None

import sys
for line in sys.stdin:
    print(repr(eval(line)))
)";

// Each record is paired with a Python expression for the same data. Python's dataclass repr prints
// every field, defaults included, so the C++ text has to list unset fields as None and keep the
// declaration order.
TEST(RecordText, ReadsLikeThePythonRecord) {
  AccessibilityNode root;
  root.role = "list";
  // Holding both kinds of quote forces Python's quoting rule: single quotes outside and a
  // backslash before the inner single one.
  root.name = "It's \"here\"";
  root.checked = FlagOrText{std::string("mixed")};
  // The same field type prints as False when it holds a flag and as a quoted text when it holds a
  // string.
  root.pressed = FlagOrText{false};
  root.level = 2;
  // These numbers sit where Python's float style changes: 1e16 prints as 1e+16, 0.0001 stays in
  // plain decimals, and 1.0 keeps its fraction.
  root.bounding_box = box_of(R"({"x": 1.0, "y": 2.5, "width": 1e16, "height": 0.0001})");
  AccessibilityNode child;
  child.role = "listitem";
  child.focused = true;
  // The accented letter is printable and appears as itself, while the newline must come out
  // escaped. A raw newline would also split the record over two lines and upset the line-by-line
  // comparison.
  child.url = "\u00e9\n";
  root.children = {child};

  ElementInfo element;
  element.tag_name = "a";
  element.is_visible = false;
  element.attributes = box_of(R"({"href": "/x", "data-n": "1"})");

  DOMDiffSnapshot snapshot;
  // The start time, overflow flag and other unset members keep their defaults, which the Python
  // expression has to spell out because its class gives none.
  snapshot.mutations = {{"added", "div", "body > div", "Hi", 1.5}};
  snapshot.end_time_ms = 20.0;
  snapshot.total_raw_mutations = 3;

  HistoryEntry entry = full_entry();

  // First comes the text made by the C++ record, second the Python source to evaluate. The second
  // is input for the interpreter, not the expected output, so it may omit defaults.
  const std::pair<std::string, std::string> cases[] = {
      {root.repr(),
       "AccessibilityNode(role='list', name='It\\'s \"here\"', checked='mixed', pressed=False, level=2, "
       "bounding_box={'x': 1.0, 'y': 2.5, 'width': 1e16, 'height': 0.0001}, "
       "children=[AccessibilityNode(role='listitem', focused=True, url='\\u00e9\\n')])"},
      {element.repr(), "ElementInfo(tag_name='a', is_visible=False, attributes={'href': '/x', 'data-n': '1'})"},
      {ViewportSize{1280, 713}.repr(), "ViewportSize(1280, 713)"},
      {snapshot.repr(),
       "DOMDiffSnapshot([DOMMutation('added', 'div', 'body > div', 'Hi', 1.5)], False, 0.0, 20.0, 3)"},
      {entry.repr(),
       "HistoryEntry(4, 'assert', 'Check the total', False, error='mismatch', "
       "action_params={'text': 'x', 'nested': {'k': [1, 2.5]}}, coordinates={'x': 10, 'y': 20}, "
       "rationale='because', current_goal='pay', focus_after_action={'focused': False}, "
       "dom_locator=\"role=button[name='Pay']\", verification='total is 5', passed=False, "
       "composite_operator='or', sub_results=[{'passed': True}], child_history=[{'step': 1}], "
       "click_target_feedback={'tag': 'div'}, variable_refs={'{{user}}': 'ann'}, "
       "human_description='Checking the total')"},
  };
  // One expression per line, matching the script's loop over standard input. All the cases share a
  // single interpreter run.
  std::string input;
  for (const auto& c : cases) input += c.second + "\n";
  std::istringstream python(contracts_test::run_python(kPythonRecords, input));
  std::string expected;
  for (const auto& c : cases) {
    // Stops at once if Python printed fewer lines than there are cases, as when an expression
    // fails to evaluate. Otherwise the old text in expected would be compared again.
    ASSERT_TRUE(std::getline(python, expected));
    EXPECT_EQ(c.first, expected);
  }
}

}  // namespace
}  // namespace agent
