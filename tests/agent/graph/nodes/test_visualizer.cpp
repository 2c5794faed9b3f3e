/*
 * Checks template_label, which turns a decision into a short progress phrase built from its action
 * type, instruction and parameters. The single test body puts each row into a ReasoningDecision
 * and into an APDecision and expects the same phrase from both.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/graph/nodes/visualizer.hpp"

using namespace agent::graph;
using namespace agent::graph::nodes;
using agent::Json;

namespace {

struct LabelCase {
  const char* name;
  // Without a type no verb is put in front, and the label is the cleaned instruction alone.
  std::optional<ActionType> type;
  // Cleaned before use: a leading "PRIMARY:", "SECONDARY:" or "fallback :" is dropped, and so is a
  // closing "; role=button", which stays if a line break and more text follow it.
  std::string instruction;
  // Has to be valid JSON, since the test body parses it, but need not be an object: with [1] the
  // label falls back to the instruction.
  const char* params;  // JSON
  std::string label;
};

class TemplateLabel : public testing::TestWithParam<LabelCase> {};

TEST_P(TemplateLabel, ReadsLikeTheAction) {
  const LabelCase& c = GetParam();
  ReasoningDecision d;
  d.action_type = c.type;
  d.action_instruction = c.instruction;
  d.action_params = Json::parse(c.params);
  EXPECT_EQ(template_label(d), c.label);
  APDecision ap;
  ap.action_type = c.type;
  ap.action_instruction = c.instruction;
  ap.action_params = Json::parse(c.params);
  EXPECT_EQ(template_label(ap), c.label);
}

// A usable parameter wins over the instruction. TYPE takes text or value, even a number, but an
// empty text and a null value lead to "Typing into" and the field. PRESS_KEY has no such fallback,
// so a missing key leaves the bare "Pressing". For WAIT a leading "Wait" or "waiting" merges into
// the verb only as a whole word, so "waiter to arrive" is kept in full.
INSTANTIATE_TEST_SUITE_P(
    Decisions, TemplateLabel,
    testing::Values(
        LabelCase{"click_names_the_cleaned_target", ActionType::CLICK, "PRIMARY: Submit button; role=button", "{}",
                  "Clicking Submit button"},
        LabelCase{"typed_text_wins_over_the_target", ActionType::TYPE, "search field", R"({"text":"hello"})",
                  "Typing hello"},
        LabelCase{"typing_without_text_names_the_field", ActionType::TYPE, "fallback :  search field",
                  R"({"text":"","value":null})", "Typing into search field"},
        LabelCase{"typing_a_number", ActionType::TYPE, "", R"({"value":42})", "Typing 42"},
        LabelCase{"navigation_to_the_address", ActionType::NAVIGATE, "home", R"({"url":"https://a.example"})",
                  "Navigating to https://a.example"},
        LabelCase{"key_without_target", ActionType::PRESS_KEY, "the form", R"({"key":"Enter"})", "Pressing Enter"},
        LabelCase{"key_missing", ActionType::PRESS_KEY, "the form", "{}", "Pressing"},
        LabelCase{"reading_a_query", ActionType::ANALYZE, "price", R"({"query":"total price"})",
                  "Reading total price"},
        LabelCase{"analysis_without_query_is_the_target", ActionType::ANALYZE, "the price tag", "{}", "the price tag"},
        LabelCase{"scroll_direction", ActionType::SCROLL, "page", R"({"direction":"down"})", "Scrolling down"},
        LabelCase{"waiting_text", ActionType::WAIT, "Wait for the results table", "{}",
                  "Waiting for the results table"},
        LabelCase{"waiting_alone", ActionType::WAIT, "waiting", "{}", "Waiting"},
        LabelCase{"a_waiter_is_not_a_wait", ActionType::WAIT, "waiter to arrive", "{}", "Waiting waiter to arrive"},
        LabelCase{"other_types_take_their_own_word", ActionType::TOOL_CALL, "Call external tool: x", "{}",
                  "Tool_call Call external tool: x"},
        LabelCase{"no_type_is_the_target_alone", std::nullopt, "SECONDARY: the link", "{}", "the link"},
        LabelCase{"role_clause_before_a_line_break_stays", ActionType::CLICK, "a; role=button\nmore", "{}",
                  "Clicking a; role=button\nmore"},
        LabelCase{"parameters_that_are_no_map", ActionType::SELECT, "size menu", "[1]", "Selecting size menu"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
