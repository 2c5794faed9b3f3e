#include "agent/browser_protocol.hpp"

#include "base/pytext.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <stdexcept>
#include <string>

namespace agent {
namespace {

using base::pytext::dumps;
using base::pytext::loads;

JsonBox box_of(const char* json) { return JsonBox(loads(json)); }

struct DictCase {
  const char* what;
  std::function<Json()> dict;
  const char* expected;
};

class DictForm : public ::testing::TestWithParam<DictCase> {};

TEST_P(DictForm, KeysAndValuesAsWritten) {
  EXPECT_EQ(dumps(GetParam().dict()), GetParam().expected);
}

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
                   AccessibilityNode n = node("checkbox");
                   n.in_viewport = false;
                   n.is_visible = false;
                   n.checked = FlagOrText{false};
                   n.expanded = false;
                   n.selected = false;
                   n.pressed = FlagOrText{std::string("mixed")};
                   n.level = 0;
                   n.autocomplete = "";
                   n.multiselectable = false;
                   n.orientation = "";
                   n.roledescription = "";
                   n.haspopup = "";
                   n.url = "";
                   n.keyshortcuts = "";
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
                   list.children = {node("listitem"), node("link")};
                   root.children = {list, node("button")};
                   root.children[1].backend_dom_node_id = 7;
                   return root.to_dict();
                 },
                 R"({"role": "main", "name": "", "children": [{"role": "list", "name": "", "children": )"
                 R"([{"role": "listitem", "name": ""}, {"role": "link", "name": ""}]}, )"
                 R"({"role": "button", "name": ""}]})"},
        DictCase{"element_visible_and_enabled",
                 [] {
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
                   e.is_visible = false;
                   e.is_enabled = false;
                   e.attributes = box_of(R"({"type": "submit"})");
                   e.bounding_box = box_of(R"({"x": 0, "y": 0, "width": 0, "height": 0})");
                   return e.to_dict();
                 },
                 R"({"tag_name": "button", "role": "button", "name": "Go", )"
                 R"("bounding_box": {"x": 0, "y": 0, "width": 0, "height": 0}, "is_visible": false, )"
                 R"("is_enabled": false, "attributes": {"type": "submit"}})"},
        DictCase{"focused_element_minimal",
                 [] {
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
                   s.mutations = {{"text_changed", "span", "p > span", "a -> b", 12.5},
                                  {"removed", "li", "ul#menu", "Old", 20.0}};
                   s.overflow = true;
                   s.start_time_ms = 100.25;
                   s.end_time_ms = 200.0;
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
  first["mutations"].push_back(1);
  EXPECT_TRUE(a.to_dict()["mutations"].empty());

  FocusedElement one, two;
  one.state->emplace("checked", true);
  EXPECT_TRUE(two.state->empty());
  EXPECT_TRUE(FocusedElement{}.attributes->is_object());
}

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
  h.passed = false;
  h.composite_operator = "or";
  h.sub_results = box_of(R"([{"passed": true}])");
  h.child_history = box_of(R"([{"step": 1}])");
  h.click_target_feedback = box_of(R"({"tag": "div"})");
  h.variable_refs = box_of(R"({"{{user}}": "ann"})");
  h.human_description = "Checking the total";
  return h;
}

TEST(HistoryEntryDict, RoundTripKeepsEveryFieldButTheClickFeedback) {
  const HistoryEntry h = full_entry();
  HistoryEntry expected = h;
  expected.click_target_feedback.reset();
  EXPECT_EQ(HistoryEntry::from_dict(h.to_dict()), expected);
  EXPECT_EQ(HistoryEntry::from_dict(h), expected);
  // Through text too, as entries travel between runs.
  EXPECT_EQ(HistoryEntry::from_dict(loads(dumps(h.to_dict()))), expected);
}

TEST(HistoryEntryDict, EmptyMapGivesTheDefaultsAndUnknownKeysAreIgnored) {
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
  for (const char* bad : {R"({"step": "3"})", R"({"step": 2.5})", R"({"success": 1})", R"({"error": 5})",
                          R"({"passed": "yes"})"})
    EXPECT_THROW(HistoryEntry::from_dict(loads(bad)), std::invalid_argument) << bad;
  EXPECT_THROW(HistoryEntry::from_dict(loads("[1]")), std::invalid_argument);
  // Fields of any kind keep what they were given.
  const HistoryEntry h = HistoryEntry::from_dict(loads(R"({"action_params": "plain", "sub_results": 3})"));
  EXPECT_EQ(dumps(**h.action_params), R"("plain")");
  EXPECT_EQ(dumps(**h.sub_results), "3");
}

TEST(HistoryEntryDict, MappingReadsByFieldName) {
  const HistoryEntry h = full_entry();
  EXPECT_EQ(h["step"], Json(4));
  EXPECT_EQ(h["passed"], Json(false));
  EXPECT_EQ(dumps(h["click_target_feedback"]), R"({"tag": "div"})");
  EXPECT_EQ(dumps(h.get("click_target_feedback")), R"({"tag": "div"})");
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
  b.click_target_feedback.reset();
  EXPECT_NE(a, b);
  b = a;
  (**b.action_params)["nested"]["k"][0] = 2;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace agent
