/*
 * Checks how protobuf messages turn into JSON text and that the generated schema keeps its shape.
 * The JSON cases are table driven: each row builds a message through a stored factory, to_json
 * converts it, and the dumped text is compared character by character. Further tests compare a map
 * by value, parse the bytes of one message type as another, and read descriptors for file
 * contents, field counts and presence. Presence is what decides most expected texts: plain fields
 * at their default vanish, while optional fields, message fields and list entries stay once set.
 */
#include "agent/proto/json_form.hpp"

#include "common.pb.h"
#include "nodes/analyzer.pb.h"
#include "nodes/api_extraction.pb.h"
#include "nodes/bifurcation.pb.h"
#include "nodes/cm_init.pb.h"
#include "nodes/evaluation.pb.h"
#include "nodes/migrate.pb.h"
#include "nodes/page_observer.pb.h"
#include "nodes/reasoning.pb.h"
#include "nodes/services/assertion_service.pb.h"
#include "nodes/services/autoheal_service.pb.h"
#include "nodes/services/vision_service.pb.h"
#include "nodes/summary.pb.h"
#include "nodes/visibility.pb.h"
#include "nodes/vision.pb.h"
#include "nodes/wait.pb.h"
#include "step.pb.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace {

using google::protobuf::Message;
namespace zn = zirizevaz::nodes;
namespace zs = zirizevaz::nodes::services;

// A row holds a factory rather than a message because gtest needs to copy parameters and a
// unique_ptr cannot be copied.
struct FormCase {
  std::string name;
  std::function<std::unique_ptr<Message>()> build;
  std::string json;  // the expected JSON form, keys in order
};

// Hides the concrete type behind Message, so rows for different message types fit in one table. M
// has to be named at the call because it cannot be deduced from a lambda; the lambda's auto&
// parameter then resolves to M&.
template <class M>
std::function<std::unique_ptr<Message>()> build(std::function<void(M&)> fill) {
  return [fill] {
    auto m = std::make_unique<M>();
    fill(*m);
    return std::unique_ptr<Message>(std::move(m));
  };
}

class JsonForm : public ::testing::TestWithParam<FormCase> {};

// Comparing dumped text makes key order and number formatting part of the check, which comparing
// JSON values would let slip. dump() without an indent adds no whitespace, so the expected strings
// have none between tokens.
TEST_P(JsonForm, DeclaredNamesDefaultsLeftOutFieldNumberOrder) {
  const auto& c = GetParam();
  auto message = c.build();
  EXPECT_EQ(agent::proto::to_json(*message).dump(), c.json);
}

// A row's name becomes the test name suffix, so it must be unique in the table and use only
// letters, digits and underscores. Expected keys follow field numbers, not the order of the setter
// calls.
INSTANTIATE_TEST_SUITE_P(
    Families, JsonForm,
    ::testing::Values(
        FormCase{"all_defaults_is_empty_object", build<zn::ReasoningContext>([](auto& m) {
                   // These fields do not track presence: storing 0, an empty string or false
                   // leaves them the same as never set, so nothing is written.
                   m.set_step_number(0);
                   m.set_objective("");
                   m.set_bug_detection(false);
                 }),
                 "{}"},
        FormCase{"reasoning_context",
                 build<zn::ReasoningContext>([](auto& m) {
                   m.set_max_steps(30);  // declared after step_number: order is by number
                   m.set_objective("Log in");
                   m.set_step_number(3);
                   auto* secret = m.add_variables();
                   secret->set_name("password");
                   secret->set_is_secret(true);
                   secret->set_description("{{password}}");
                   (*m.mutable_stored_memory())["price"] = "12";
                   // Zero in a field without presence, so the expected text has no
                   // select_element_index key.
                   m.set_select_element_index(0);
                   m.add_reported_bugs("button dead");
                   m.add_query_tools()->set_name("q");
                   m.set_bug_detection(true);
                 }),
                 R"({"objective":"Log in","stored_memory":{"price":"12"},"variables":[{"name":"password","is_secret":true,)"
                 R"("description":"{{password}}"}],"step_number":3,"max_steps":30,"reported_bugs":["button dead"],)"
                 R"("query_tools":[{"name":"q"}],"bug_detection":true})"},
        FormCase{"set_message_field_with_defaults_is_empty_object",
                 build<zn::ReasoningDecision>([](auto& m) {
                   // Calling the mutable_ accessor is enough to mark a message field as set. The
                   // index of 0 inside is dropped, which leaves {}, and action_params gives {}
                   // without any of its fields being touched.
                   m.mutable_target_element()->set_index(0);
                   m.mutable_action_params();
                   m.set_status("continue");
                 }),
                 R"({"status":"continue","action_params":{},"target_element":{}})"},
        FormCase{"unset_optional_message_absent", build<zn::ReasoningDecision>([](auto& m) { m.set_action_type("click"); }),
                 R"({"action_type":"click"})"},
        FormCase{"optional_scalar_set_to_zero_is_written",
                 build<zirizevaz::TransactionState>([](auto& m) {
                   m.set_action("succeed");
                   // This field tracks presence, so an explicit 0 differs from unset and must be
                   // written, unlike the zeros in the rows above.
                   m.set_completed_task_step(0);
                 }),
                 R"({"action":"succeed","completed_task_step":0})"},
        FormCase{"one_default_entry_is_array_of_empty_object",
                 build<zn::PageObserverContext>([](auto& m) {
                   // The list has length 1 even though its entry holds only defaults, so the entry
                   // must appear as {} and not be dropped.
                   m.add_action_history();
                   m.set_max_steps(30);
                 }),
                 R"({"action_history":[{}],"max_steps":30})"},
        FormCase{"page_observer_history",
                 build<zn::PageObserverContext>([](auto& m) {
                   m.set_objective("o");
                   m.set_screenshot_b64("AAA=");
                   auto* e = m.add_action_history();
                   e->set_step_number(2);
                   e->set_action_type("click");
                   e->set_result("failed");
                   e->set_human_description("Click Save");
                   m.set_variables_str("{{a}}, {{b}}");
                 }),
                 R"({"objective":"o","screenshot_b64":"AAA=","action_history":[{"step_number":2,"action_type":"click",)"
                 R"("result":"failed","human_description":"Click Save"}],"variables_str":"{{a}}, {{b}}"})"},
        FormCase{"floats_shortest_for_32_bits",
                 build<zirizevaz::ScrollContext>([](auto& m) {
                   // Widened to double, 0.1f would print as 0.10000000149011612. The expected 0.1
                   // needs the shortest digits that still read back as the same 32-bit float.
                   // 1234.5 is exact in binary and prints the same either way.
                   m.set_scroll_top(0.1f);
                   m.set_scroll_height(1234.5f);
                   // JSON has no literals for NaN or infinity, so strings are expected; nlohmann
                   // would dump such a number as null.
                   m.set_client_height(std::numeric_limits<float>::quiet_NaN());
                   m.set_scroll_percentage(std::numeric_limits<float>::infinity());
                   m.set_can_scroll_down(true);
                 }),
                 R"({"scroll_top":0.1,"scroll_height":1234.5,"client_height":"NaN","scroll_percentage":"Infinity",)"
                 R"("can_scroll_down":true})"},
        FormCase{"negative_infinity", build<zn::VisionCoordinates>([](auto& m) {
                   m.set_x(-std::numeric_limits<float>::infinity());
                   m.set_y(0.3f);
                 }),
                 R"({"x":"-Infinity","y":0.3})"},
        FormCase{"bytes_as_padded_base64",
                 build<zirizevaz::ExternalTool>([](auto& m) {
                   m.set_name("lookup");
                   // A bytes field goes out as base64. The two bytes 7B 7D split into the 6-bit
                   // groups 30, 55 and 52, which give e, 3 and 0, and one = pads the result to
                   // four characters.
                   m.set_parameters_json("{}");
                 }),
                 R"({"name":"lookup","parameters_json":"e30="})"},
        FormCase{"step_response_optional_float",
                 build<zirizevaz::StepResponse>([](auto& m) {
                   auto* call = m.add_tool_calls();
                   call->set_name("report_coordinates");
                   m.mutable_usage()->set_total_tokens(10);
                   // The explicit zero is kept because the field tracks presence. The text expects
                   // 0, while nlohmann dumps a floating-point zero as 0.0.
                   m.set_coordinate_scale(0);
                 }),
                 R"({"tool_calls":[{"name":"report_coordinates"}],"usage":{"total_tokens":10},"coordinate_scale":0})"},
        FormCase{"vision_context", build<zn::VisionContext>([](auto& m) {
                   m.set_target_description("the Save button");
                   m.set_action_type("click");
                   m.set_screen_width(1280);
                   m.set_screen_height(800);
                   m.set_step_number(0);
                 }),
                 R"({"target_description":"the Save button","action_type":"click","screen_width":1280,"screen_height":800})"},
        FormCase{"visibility_and_wait", build<zn::WaitContext>([](auto& m) {
                   m.set_condition("spinner gone");
                   m.set_screenshot_b64("Zm9v");
                 }),
                 R"({"condition":"spinner gone","screenshot_b64":"Zm9v"})"},
        FormCase{"visibility_context", build<zn::VisibilityContext>([](auto& m) { m.set_target_description("logo"); }),
                 R"({"target_description":"logo"})"},
        FormCase{"checkpoint_planning_json_texts_stay_strings",
                 build<zn::CMInitContext>([](auto& m) {
                   m.set_objective("o");
                   // task_steps and session_context are strings that happen to hold JSON. They
                   // must not be parsed and nested, so their quotes come out escaped.
                   m.set_task_steps(R"(["Open","Pay"])");
                   m.set_session_context(R"([{"id":"cp1"}])");
                   m.set_retry(true);
                   m.set_clean_start(false);
                 }),
                 R"({"objective":"o","session_context":"[{\"id\":\"cp1\"}]","retry":true,"task_steps":"[\"Open\",\"Pay\"]"})"},
        FormCase{"analyzer_context",
                 build<zn::AnalyzerContext>([](auto& m) {
                   m.set_analyze_type("condition");
                   m.set_query("is {{x}} shown");
                   // Dropped as a default, so in this form an index of 0 and no index look the
                   // same.
                   m.set_dom_index(0);
                   m.set_tab_count(2);
                   m.set_needs_unit_conversion(false);
                   (*m.mutable_query_variables())["x"] = "42";
                 }),
                 R"({"analyze_type":"condition","query":"is {{x}} shown","tab_count":2,"query_variables":{"x":"42"}})"},
        FormCase{"summary_context", build<zn::SummaryContext>([](auto& m) {
                   m.set_status("complete");
                   (*m.mutable_stored_memory())["k"] = "[1, 2]";
                   m.set_checkpoints("[]");
                 }),
                 R"({"stored_memory":{"k":"[1, 2]"},"status":"complete","checkpoints":"[]"})"},
        FormCase{"investigation_context", build<zn::InvestigationContext>([](auto& m) {
                   m.set_trigger("terminal");
                   m.set_final_screenshot_b64("QQ==");
                   m.set_screenshot_count(1);
                 }),
                 R"({"trigger":"terminal","final_screenshot_b64":"QQ==","screenshot_count":1})"},
        FormCase{"investigation_result_repeated_int", build<zn::InvestigationResult>([](auto& m) {
                   // Defaults are left out per field, not per list entry: the 0 stays, since
                   // removing it would turn [3,0] into [3].
                   m.add_relevant_steps(3);
                   m.add_relevant_steps(0);
                   m.set_confidence(0.25f);
                 }),
                 R"({"relevant_steps":[3,0],"confidence":0.25})"},
        FormCase{"bifurcation_without_variables", build<zn::BifurcationContext>([](auto& m) {
                   m.set_objective("A then B");
                   m.set_extract_variables(false);
                   m.set_enable_start_url(true);
                 }),
                 R"({"objective":"A then B","enable_start_url":true})"},
        FormCase{"bifurcation_names_in_caller_order", build<zn::BifurcationContext>([](auto& m) {
                   // Repeated fields keep insertion order; zeta before alpha would expose any
                   // sorting.
                   m.add_existing_variable_names("zeta");
                   m.add_existing_variable_names("alpha");
                 }),
                 R"({"existing_variable_names":["zeta","alpha"]})"},
        FormCase{"api_extraction", build<zn::ApiExtractionContext>([](auto& m) { m.set_objective("call the API"); }),
                 R"({"objective":"call the API"})"},
        FormCase{"evaluation", build<zn::CheckpointVerification>([](auto& m) {
                   m.set_passed(true);
                   // As a double this float is about 0.8999999761581421, so the expected 0.9 again
                   // depends on 32-bit formatting.
                   m.set_confidence(0.9f);
                 }),
                 R"({"passed":true,"confidence":0.9})"},
        FormCase{"migrate", build<zn::MigrateResult>([](auto& m) {
                   m.set_objective("o");
                   m.add_assertions("a1");
                 }),
                 R"({"objective":"o","assertions":["a1"]})"},
        FormCase{"service_assertion", build<zs::AssertionServiceContext>([](auto& m) {
                   m.set_claim("total is 5");
                   m.set_step(4);
                 }),
                 R"({"claim":"total is 5","step":4})"},
        FormCase{"service_autoheal_zero_is_empty", build<zs::AutoHealServiceContext>([](auto&) {}), "{}"},
        FormCase{"non_ascii_text_kept", build<zn::MigrateContext>([](auto& m) { m.set_instruction("Klick auf \xc3\x9c"); }),
                 "{\"instruction\":\"Klick auf \xc3\x9c\"}"}),
    [](const auto& info) { return info.param.name; });

// Protobuf does not fix the iteration order of a map, so comparing text could fail at random with
// two entries. Both sides are compared as nlohmann::json values, where key order does not matter.
// The table rows avoid the problem by filling at most one map entry.
TEST(JsonFormMaps, TwoEntriesBecomeAnObjectWithTwoKeys) {
  zn::EvaluationContext m;
  (*m.mutable_stored_memory())["a"] = "1";
  (*m.mutable_stored_memory())["b"] = "x";
  nlohmann::json form = agent::proto::to_json(m);
  EXPECT_EQ(form, nlohmann::json::parse(R"({"stored_memory":{"a":"1","b":"x"}})"));
}

// The wire format carries field numbers and wire types but no message or field names, so bytes
// written by one type parse as another when those agree. The test uses this to show that service
// results line up with node results for the fields it reads back.
TEST(WireSchema, ZeroMessagesEncodeToNoBytesAndResultsShareTheirLayout) {
  EXPECT_EQ(zs::VisionServiceContext().SerializeAsString(), "");
  zs::VisionServiceResult point;
  point.set_x(10.5f);
  point.set_y(20);
  point.set_element_description("Save");
  point.set_confidence(0.75f);
  zn::VisionCoordinates coords;
  // A successful parse alone proves little, because unknown field numbers are accepted; the value
  // checks below show that the numbers match.
  ASSERT_TRUE(coords.ParseFromString(point.SerializeAsString()));
  EXPECT_EQ(coords.x(), 10.5f);
  EXPECT_EQ(coords.element_description(), "Save");
  EXPECT_EQ(coords.scroll_direction(), "");

  zs::AssertionServiceResult verdict;
  verdict.set_passed(true);
  verdict.set_actual_value("5");
  zn::CheckpointVerification check;
  ASSERT_TRUE(check.ParseFromString(verdict.SerializeAsString()));
  EXPECT_TRUE(check.passed());
  EXPECT_EQ(check.actual_value(), "5");
  // The source never set a confidence, so the parsed message must report the default.
  EXPECT_EQ(check.confidence(), 0.0f);
}

// Expected layout of one .proto file. Both lists are compared in order: messages as declared,
// imports as written.
struct FileCase {
  std::string file;
  std::string package;
  std::vector<std::string> messages;
  std::vector<std::string> imports;
};

class SchemaLayout : public ::testing::TestWithParam<FileCase> {};

TEST_P(SchemaLayout, FilesRegisterWithTheirPackageMessagesAndImports) {
  const auto& c = GetParam();
  // The generated pool knows only files whose generated code is linked into this binary, and it
  // finds them by the path they were compiled under, such as nodes/wait.proto.
  const auto* file = google::protobuf::DescriptorPool::generated_pool()->FindFileByName(c.file);
  // Fatal on purpose: the lines below dereference file, so going on after a failed lookup would
  // crash the run.
  ASSERT_NE(file, nullptr) << c.file;
  EXPECT_EQ(file->package(), c.package);
  EXPECT_EQ(file->syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO3);
  std::vector<std::string> messages, imports;
  // Only top-level messages are listed. Nested types, including the entry type protobuf generates
  // for a map field, do not belong in the table.
  for (int i = 0; i < file->message_type_count(); ++i) messages.push_back(file->message_type(i)->name());
  for (int i = 0; i < file->dependency_count(); ++i) imports.push_back(file->dependency(i)->name());
  EXPECT_EQ(messages, c.messages);
  EXPECT_EQ(imports, c.imports);
  EXPECT_EQ(file->enum_type_count(), 0);
  EXPECT_EQ(file->service_count(), 0);
}

// Import list for the files that depend on common.proto; the other rows expect no imports at all.
const std::vector<std::string> kCommon = {"common.proto"};

INSTANTIATE_TEST_SUITE_P(
    Files, SchemaLayout,
    ::testing::Values(
        FileCase{"common.proto", "zirizevaz",
                 {"Usage", "ActionEntry", "ScrollContext", "TransactionState", "VariableInfo", "TaskSkillEntry"}, {}},
        FileCase{"step.proto", "zirizevaz", {"StepRequest", "StepResponse", "ToolCallResult", "ExternalTool"}, kCommon},
        FileCase{"nodes/analyzer.proto", "zirizevaz.nodes",
                 {"AnalyzerContext", "AnalyzerResult", "DomIdentifyResult", "CpFinalQueryResult"}, kCommon},
        FileCase{"nodes/api_extraction.proto", "zirizevaz.nodes", {"ApiExtractionContext"}, {}},
        FileCase{"nodes/bifurcation.proto", "zirizevaz.nodes", {"BifurcationContext", "BifurcationResult", "SubObjective"}, {}},
        FileCase{"nodes/cm_init.proto", "zirizevaz.nodes",
                 {"CMInitContext", "SkillSelectionResult", "TaskPlan", "TaskStep", "CheckpointExtraction", "Checkpoint"},
                 kCommon},
        FileCase{"nodes/evaluation.proto", "zirizevaz.nodes", {"EvaluationContext", "CheckpointVerification"}, kCommon},
        FileCase{"nodes/migrate.proto", "zirizevaz.nodes", {"MigrateContext", "MigrateResult"}, {}},
        FileCase{"nodes/page_observer.proto", "zirizevaz.nodes", {"PageObserverContext", "PageObservation"}, kCommon},
        FileCase{"nodes/reasoning.proto", "zirizevaz.nodes",
                 {"ReasoningContext", "QueryToolSchema", "SelectOptionEntry", "ReasoningDecision", "ActionParams",
                  "TargetElement", "SelectOptionsRequest"},
                 kCommon},
        FileCase{"nodes/summary.proto", "zirizevaz.nodes",
                 {"SummaryContext", "InvestigationContext", "StepEvidence", "SummaryResult", "InvestigationResult"}, kCommon},
        FileCase{"nodes/visibility.proto", "zirizevaz.nodes", {"VisibilityContext", "VisibilityResult"}, {}},
        FileCase{"nodes/vision.proto", "zirizevaz.nodes", {"VisionContext", "VisionCoordinates"}, {}},
        FileCase{"nodes/wait.proto", "zirizevaz.nodes", {"WaitContext", "WaitResult"}, {}},
        FileCase{"nodes/services/assertion_service.proto", "zirizevaz.nodes.services",
                 {"AssertionServiceContext", "AssertionServiceResult"}, {}},
        FileCase{"nodes/services/autoheal_service.proto", "zirizevaz.nodes.services", {"AutoHealServiceContext"}, {}},
        FileCase{"nodes/services/vision_service.proto", "zirizevaz.nodes.services",
                 {"VisionServiceContext", "VisionServiceResult"}, {}}),
    [](const auto& info) {
      std::string n = info.param.file;
      // Test names cannot contain slashes or dots, so nodes/wait.proto becomes nodes_wait_proto.
      for (auto& ch : n) if (ch == '/' || ch == '.') ch = '_';
      return n;
    });

// The counts make adding or removing a field in these three messages fail here until the number is
// updated. The presence checks pin what the JSON rows rely on: whether a zero or an empty message
// can be told from unset.
TEST(SchemaFields, ContextMessagesHaveTheirFieldCountsAndPresence) {
  EXPECT_EQ(zn::ReasoningContext::descriptor()->field_count(), 48);
  EXPECT_EQ(zn::AnalyzerContext::descriptor()->field_count(), 33);
  EXPECT_EQ(zn::CMInitContext::descriptor()->field_count(), 19);
  const auto* decision = zn::ReasoningDecision::descriptor();
  EXPECT_TRUE(decision->FindFieldByName("target_element")->has_presence());
  EXPECT_TRUE(zirizevaz::TransactionState::descriptor()->FindFieldByName("completed_task_step")->has_presence());
  EXPECT_TRUE(zirizevaz::StepResponse::descriptor()->FindFieldByName("coordinate_scale")->has_presence());
  // No presence here, which is why a step_number of 0 in a history entry is left out of the JSON.
  EXPECT_FALSE(zirizevaz::ActionEntry::descriptor()->FindFieldByName("step_number")->has_presence());
  const auto* memory = zn::ReasoningContext::descriptor()->FindFieldByName("stored_memory");
  // Fatal because message_type() is null for a scalar field, and the next line dereferences it.
  ASSERT_TRUE(memory->is_map());
  // A map is stored as repeated entries of a generated nested type, named after the field in camel
  // case plus Entry: stored_memory gives StoredMemoryEntry.
  EXPECT_EQ(memory->message_type()->full_name(), "zirizevaz.nodes.ReasoningContext.StoredMemoryEntry");
  // Pins the history to the type from the shared package, so a separate copy under zirizevaz.nodes
  // would fail.
  EXPECT_EQ(zn::ReasoningContext::descriptor()->FindFieldByName("action_history")->message_type()->full_name(),
            "zirizevaz.ActionEntry");
}

}  // namespace
