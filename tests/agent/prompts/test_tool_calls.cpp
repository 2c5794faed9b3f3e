// The controller answers with named tool calls; each parser picks its own call
// out of the list and must read every malformed shape the way the agent's
// nodes rely on: absent, error, or a value with its defaults.

#include "agent/prompts/tools/analyzer_tools.hpp"
#include "agent/prompts/tools/task_skill_tool.hpp"
#include "agent/prompts/tools/tools.hpp"
#include "base/pytext.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <functional>
#include <map>
#include <string>

namespace {

using namespace agent::prompts::tools;
using agent::Json;
namespace pytext = base::pytext;

// Runs tool-call parsers on JSON lists of calls and compares each outcome as one text. A case
// names a tool, parsers() finds the parser for it, and runner turns the parser's result or error
// into text through the show overloads. Expected JSON is parsed and written by the same show, so
// both sides have the same form. The three words declared here stand for outcomes that are not
// values. Four tables feed one parameterized test, and two plain tests check every parser without
// its call and that parsing leaves its input alone.
const std::string kAbsent = "absent";
// The arguments were a text that doesn't parse as JSON, such as "{not json" for decide_action.
// Many analyzer parsers report the same input as absent instead.
const std::string kDecodeError = "decode-error";
// The JSON was readable but had the wrong shape: a list of calls that is really a map, a record
// that is no map, or an index such as "abc".
const std::string kTypeError = "type-error";

// One way of writing a parser's result that tells 3 from 3.0, an absent value
// from null, and bytes from a text.
std::string show(const Json& value) {
  // Only a byte value at the top level takes this branch. It is written without quotes after a
  // prefix, so the two bytes {} show as bytes:{} and an empty map as {}.
  if (value.is_binary()) {
    const auto& bytes = value.get_binary();
    return "bytes:" + std::string(bytes.begin(), bytes.end());
  }
  // Results are compared as text because Json's own comparison treats 3 and 3.0 as equal and would
  // hide a changed number type.
  return pytext::dumps(value);
}
// An empty optional gives the bare word, while one that holds a JSON null is written as null. A
// JSON text is quoted, so a result whose text happens to be absent still differs from no result.
std::string show(const std::optional<Json>& value) { return value ? show(*value) : kAbsent; }
// The parser has already turned the index into an integer, so 3.0 and 7.9 in the input show as 3
// and 7 and match integers in the table.
std::string show(const std::optional<long long>& value) { return value ? std::to_string(*value) : kAbsent; }
// Wrapping the text in Json gives it the quotes and escapes of the expected JSON, so an empty text
// shows as "" and not as nothing.
std::string show(const std::optional<std::string>& value) { return value ? show(Json(*value)) : kAbsent; }
// Both held values are read without a check, so a plan must carry them even when there was no
// call; that case shows as [false,[],[]]. A held JSON null is still a value and shows as null.
std::string show(const agent::TaskPlan& plan) {
  return show(Json::array({plan.is_atomic, *plan.task_steps, *plan.constraints}));
}
// Absent checkpoints leave the key out altogether, so {"final":false} means no list and
// {"checkpoints":[],"final":false} means an empty one.
std::string show(const agent::CheckpointExtraction& extraction) {
  Json shown = Json::object();
  // The first star opens the optional and the second reaches the value it refers to.
  if (extraction.checkpoints) shown["checkpoints"] = **extraction.checkpoints;
  shown["final"] = extraction.last_checkpoint_is_final;
  return show(shown);
}

// Lets parsers with different result types share one table, as overload resolution picks the show
// for each. A show for a new result type has to be declared above this template: the unnamed
// namespace isn't searched for types of agent or std when the template is instantiated.
template <typename Fn>
std::function<std::string(const Json&)> runner(Fn fn) {
  // The parser is captured by value, because the returned function lives on in the table after
  // runner has ended.
  return [fn](const Json& calls) -> std::string {
    try {
      // The result is turned into text inside the try block, so an error thrown by either step is
      // reported the same way.
      return show(fn(calls));
    } catch (const ToolArgumentsDecodeError&) {
      // Handlers are tried from top to bottom, so this one stays above ToolCallError; if a decode
      // error also counts as a ToolCallError, the other order would lose the difference between
      // the two words.
      return kDecodeError;
    } catch (const ToolCallError&) {
      // Any other exception type leaves the wrapper and makes gtest report a failure, so a parser
      // can't pass a case by throwing something unexpected.
      return kTypeError;
    }
  };
}

// The keys have to be the exact tool names, because the last tests build calls from them as well
// as looking parsers up. A parser added here is at once covered by the test that runs each one
// without its call.
const std::map<std::string, std::function<std::string(const Json&)>>& parsers() {
  // The table is a local static, so it is built on the first call and not during program start,
  // and later calls share it.
  static const std::map<std::string, std::function<std::string(const Json&)>> table = {
      {"decide_action", runner(parse_reasoning_tool_call)},
      {"get_select_options", runner(parse_get_select_options_call)},
      {"report_observation", runner(parse_page_observer_tool_call)},
      {"report_coordinates", runner(parse_vision_tool_call)},
      {"report_visibility", runner(parse_visibility_tool_call)},
      {"report_wait_status", runner(parse_wait_tool_call)},
      {"report_extracted_value", runner(parse_extraction_tool_call)},
      {"store_extraction", runner(parse_extraction_only_call)},
      {"store_analysis", runner(parse_store_analysis_call)},
      {"get_element_details", runner(parse_get_element_details_call)},
      {"extract_via_code", runner(parse_extract_via_code_call)},
      {"store_extraction_v2", runner(parse_extraction_v2_call)},
      {"extract_via_code_v2", runner(parse_extract_via_code_v2_call)},
      {"set_comparison_recipe", runner(parse_comparison_recipe_call)},
      {"generate_cp_final_query", runner(parse_cp_final_query_call)},
      {"verify_checkpoint", runner(parse_verify_checkpoint_call)},
      {"extract_task_plan", runner(parse_task_plan_call)},
      {"extract_checkpoints", runner(parse_checkpoint_extraction_call)},
      {"select_task_skill", runner(parse_select_task_skill_call)},
      {"get_task_skill", runner(parse_get_task_skill_call)},
      {"get_skill_tree", runner(parse_get_skill_tree_call)},
  };
  return table;
}

// An `arguments` text that begins with "bytes!" stands for a byte string
// (the step client decodes bytes itself; a parser must not).
Json calls_from(const std::string& text) {
  Json calls = pytext::loads(text);
  // A value that is no list goes to the parser unchanged, since some cases check precisely that,
  // for example {"name":"decide_action"}.
  if (!calls.is_array()) return calls;
  for (Json& record : calls) {
    // Odd records are left as they are because they are test input too. The contains check also
    // matters: indexing a map that lacks the key would insert a null, and the case for missing
    // arguments, which expects {}, would turn into the one for null arguments, which expects
    // absent.
    if (!record.is_object() || !record.contains("arguments")) continue;
    // This is a reference, so the assignment below changes the record inside the list.
    Json& arguments = record["arguments"];
    // Searching backwards from position 0 tests for the prefix alone; the marker further inside a
    // text changes nothing.
    if (arguments.is_string() && arguments.get<std::string>().rfind("bytes!", 0) == 0) {
      // The marker has six characters, so "bytes!{}" leaves the two bytes {}. They are copied out
      // before the assignment replaces the text they come from.
      std::string rest = arguments.get<std::string>().substr(6);
      arguments = Json::binary(std::vector<std::uint8_t>(rest.begin(), rest.end()));
    }
  }
  return calls;
}

// The fields are plain character pointers to literals, so the tables can be constant arrays and
// rows cost nothing to copy. calls is parsed when the test runs, so a mistake in its JSON fails
// that one case and not the program's start.
struct Case {
  const char* parser;  // the tool whose parser runs
  const char* what;
  const char* calls;   // the tool-call list as JSON text
  const char* expected;  // result as JSON text, or absent / decode-error / type-error
};

// gtest puts this text into its output for a parameter, for example "decide_action: empty list",
// where it would otherwise print the bytes of the struct.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.parser << ": " << c.what; }

// The four tables use this one fixture under different prefixes, such as
// StepDecisions/ToolCallParsing, so their numbered tests don't collide with each other or with the
// plain tests that use the bare name.
class ToolCallParsing : public testing::TestWithParam<Case> {};

TEST_P(ToolCallParsing, ReadsTheCallAsItsConsumerExpects) {
  const Case& c = GetParam();
  // at() throws for a tool name that isn't in the table, so a misspelled name in a case fails
  // instead of passing unnoticed.
  const auto& run = parsers().at(c.parser);
  std::string expected = c.expected;
  // The outcome words and anything that begins with bytes: are not JSON and have to skip the
  // parsing below, which couldn't read them.
  if (expected != kAbsent && expected != kDecodeError && expected != kTypeError &&
      expected.rfind("bytes:", 0) != 0) {
    // Reading and rewriting the expected JSON removes differences in spacing, so a table row may
    // be laid out freely. Number types survive: 1.0 and 1 remain different.
    expected = show(pytext::loads(expected));
  }
  // A thrown error arrives here as its word, so cases that expect errors and cases that expect
  // values share this one comparison.
  EXPECT_EQ(run(calls_from(c.calls)), expected);
}

// Step decisions: errors on undecodable text, pass-through of the value.
const Case kStepCases[] = {
    {"decide_action", "empty list", "[]", "absent"},
    {"decide_action", "first of two calls",
     R"([{"name":"decide_action","arguments":{"action_type":"click"}},{"name":"decide_action","arguments":{"action_type":"type"}}])",
     R"({"action_type":"click"})"},
    {"decide_action", "name differing in case", R"([{"name":"Decide_action","arguments":{"a":1}}])", "absent"},
    {"decide_action", "name with a trailing blank", R"([{"name":"decide_action ","arguments":{"a":1}}])", "absent"},
    {"decide_action", "missing arguments read as an empty map", R"([{"name":"decide_action"}])", "{}"},
    {"decide_action", "arguments as JSON text",
     R"([{"name":"decide_action","arguments":"{\"status\": \"continue\", \"x\": 1.0, \"n\": 2}"}])",
     R"({"status":"continue","x":1.0,"n":2})"},
    {"decide_action", "undecodable arguments text", R"([{"name":"decide_action","arguments":"{not json"}])", "decode-error"},
    {"decide_action", "found after a host tool's call",
     R"([{"name":"run_query","arguments":{"q":1}},{"name":"decide_action","arguments":{"status":"complete"}}])",
     R"({"status":"complete"})"},
    {"decide_action", "records without a text name never match",
     R"([{"arguments":{"a":1}},{"name":5,"arguments":{"b":2}},{"name":"decide_action","arguments":{"c":3}}])",
     R"({"c":3})"},
    {"decide_action", "arguments text of null", R"([{"name":"decide_action","arguments":"null"}])", "absent"},
    {"decide_action", "arguments null", R"([{"name":"decide_action","arguments":null}])", "absent"},
    {"decide_action", "arguments that are a list pass unchanged", R"([{"name":"decide_action","arguments":"[1, 2]"}])", "[1,2]"},
    {"decide_action", "arguments as bytes pass unchanged", R"([{"name":"decide_action","arguments":"bytes!{}"}])", "bytes:{}"},
    {"decide_action", "list that is a map", R"({"name":"decide_action"})", "type-error"},
    {"decide_action", "record that is no map before the match", R"(["decide_action",{"name":"decide_action"}])", "type-error"},
    {"decide_action", "records after the match are not read", R"([{"name":"decide_action","arguments":{}},5])", "{}"},

    {"get_select_options", "integer index", R"([{"name":"get_select_options","arguments":{"element_index":12}}])", "12"},
    {"get_select_options", "whole float", R"([{"name":"get_select_options","arguments":{"element_index":3.0}}])", "3"},
    {"get_select_options", "fraction cut toward zero", R"([{"name":"get_select_options","arguments":{"element_index":7.9}}])", "7"},
    {"get_select_options", "negative fraction cut toward zero", R"([{"name":"get_select_options","arguments":{"element_index":-2.5}}])", "-2"},
    {"get_select_options", "digits as text", R"([{"name":"get_select_options","arguments":{"element_index":"42"}}])", "42"},
    {"get_select_options", "signed text with blanks", R"([{"name":"get_select_options","arguments":{"element_index":" -7 "}}])", "-7"},
    {"get_select_options", "true", R"([{"name":"get_select_options","arguments":{"element_index":true}}])", "1"},
    {"get_select_options", "false", R"([{"name":"get_select_options","arguments":{"element_index":false}}])", "0"},
    {"get_select_options", "letters", R"([{"name":"get_select_options","arguments":{"element_index":"abc"}}])", "type-error"},
    {"get_select_options", "decimal text", R"([{"name":"get_select_options","arguments":{"element_index":"4.5"}}])", "type-error"},
    {"get_select_options", "list", R"([{"name":"get_select_options","arguments":{"element_index":[1]}}])", "type-error"},
    {"get_select_options", "beyond any integer", R"([{"name":"get_select_options","arguments":{"element_index":1e300}}])", "type-error"},
    {"get_select_options", "a call without index does not count",
     R"([{"name":"get_select_options","arguments":{}},{"name":"decide_action","arguments":{}},{"name":"get_select_options","arguments":{"element_index":5}}])",
     "5"},
    {"get_select_options", "a null index does not count",
     R"([{"name":"get_select_options","arguments":{"element_index":null}},{"name":"get_select_options","arguments":{"element_index":5}}])",
     "5"},
    {"get_select_options", "no call carries an index",
     R"([{"name":"get_select_options","arguments":{}},{"name":"get_select_options"}])", "absent"},
    {"get_select_options", "index in an arguments text", R"([{"name":"get_select_options","arguments":"{\"element_index\": 8}"}])", "8"},
    {"get_select_options", "arguments that are a list", R"([{"name":"get_select_options","arguments":"[1]"}])", "type-error"},
    {"get_select_options", "arguments as bytes", R"([{"name":"get_select_options","arguments":"bytes!{}"}])", "type-error"},
    {"get_select_options", "undecodable arguments text", R"([{"name":"get_select_options","arguments":"{"}])", "decode-error"},
    {"get_select_options", "empty list", "[]", "absent"},

    {"report_coordinates", "first elements of lists, other keys unchanged",
     R"([{"name":"report_coordinates","arguments":{"found":true,"x":[412,300],"y":[88],"confidence":0.9,"reason":"ok"}}])",
     R"({"found":true,"x":412,"y":88,"confidence":0.9,"reason":"ok"})"},
    {"report_coordinates", "empty list, text and null stay",
     R"([{"name":"report_coordinates","arguments":{"x":[],"y":"88","z":[1]}}])", R"({"x":[],"y":"88","z":[1]})"},
    {"report_coordinates", "missing keys stay missing", R"([{"name":"report_coordinates","arguments":{"found":false}}])",
     R"({"found":false})"},
    {"report_coordinates", "arguments text", R"([{"name":"report_coordinates","arguments":"{\"x\": [1.5], \"y\": null}"}])",
     R"({"x":1.5,"y":null})"},
    {"report_coordinates", "arguments that are a list", R"([{"name":"report_coordinates","arguments":"[1]"}])", "type-error"},
    {"report_coordinates", "arguments as bytes", R"([{"name":"report_coordinates","arguments":"bytes!x"}])", "type-error"},
    {"report_coordinates", "undecodable arguments text", R"([{"name":"report_coordinates","arguments":"x="}])", "decode-error"},
    {"report_coordinates", "no call", R"([{"name":"decide_action","arguments":{}}])", "absent"},

    {"report_observation", "own call among others",
     R"([{"name":"report_visibility","arguments":{"visible":true}},{"name":"report_observation","arguments":{"page_state":"ready"}}])",
     R"({"page_state":"ready"})"},
    {"report_observation", "undecodable arguments text", R"([{"name":"report_observation","arguments":"]"}])", "decode-error"},
    {"report_visibility", "own call", R"([{"name":"report_wait_status","arguments":{"waiting":false}},{"name":"report_visibility","arguments":{"visible":true}}])",
     R"({"visible":true})"},
    {"report_visibility", "no call", R"([{"name":"report_observation","arguments":{}}])", "absent"},
    {"report_wait_status", "own call", R"([{"name":"report_visibility","arguments":{"visible":true}},{"name":"report_wait_status","arguments":{"waiting":false}}])",
     R"({"waiting":false})"},
    {"report_wait_status", "undecodable arguments text", R"([{"name":"report_wait_status","arguments":"nope"}])", "decode-error"},
    {"report_extracted_value", "own call", R"([{"name":"report_extracted_value","arguments":"{\"extracted_value\": \"$5\", \"confidence\": 0.5}"}])",
     R"({"extracted_value":"$5","confidence":0.5})"},
};
// decide_action takes its first matching call and hands the arguments on whatever their type, but
// an undecodable text is an error. get_select_options instead passes over calls without an index,
// so the 5 in a later call is found. It cuts numbers toward zero, 7.9 to 7 and -2.5 to -2, and
// reads " -7 " as -7, yet refuses the text "4.5" and the number 1e300. report_coordinates unwraps
// only x and y: x [412,300] becomes 412, while z [1] and an empty x stay lists.
INSTANTIATE_TEST_SUITE_P(StepDecisions, ToolCallParsing, testing::ValuesIn(kStepCases));

// Analyzer and checkpoint verification: undecodable text is an absent result.
const Case kAnalyzerCases[] = {
    {"store_extraction", "model's operator and transforms are ignored",
     R"([{"name":"store_extraction","arguments":{"extracted_value":"$5","operator":"equals","transforms":["lowercase"],"reasoning":"r"}}])",
     R"({"extracted_value":"$5","operator":"contains","transforms":["strip"],"reasoning":"r","human_description":"","json_path":null})"},
    {"store_extraction", "defaults of an empty call", R"([{"name":"store_extraction"}])",
     R"({"extracted_value":"","operator":"contains","transforms":["strip"],"reasoning":"","human_description":"","json_path":null})"},
    {"store_extraction", "optional keys copied in fixed order, null included",
     R"([{"name":"store_extraction","arguments":{"code_js":"x","code":"c","conversion_rate":null,"reasoning":null}}])",
     R"({"extracted_value":"","operator":"contains","transforms":["strip"],"reasoning":null,"human_description":"","json_path":null,"conversion_rate":null,"code":"c","code_js":"x"})"},
    {"store_extraction", "arguments that are a list", R"([{"name":"store_extraction","arguments":"[1]"}])", "type-error"},
    {"store_extraction", "undecodable arguments text", R"([{"name":"store_extraction","arguments":"{"},{"name":"store_extraction","arguments":{}}])", "absent"},
    {"store_extraction", "name differing in case", R"([{"name":"Store_extraction","arguments":{}}])", "absent"},
    {"store_extraction", "empty list", "[]", "absent"},

    {"store_analysis", "model's keys kept, missing defaults appended",
     R"([{"name":"store_analysis","arguments":{"extracted_value":"x","code":"c"}}])",
     R"({"extracted_value":"x","code":"c","transforms":[],"operator":"contains","reasoning":"","human_description":"","json_path":null})"},
    {"store_analysis", "null transforms and own operator stand",
     R"([{"name":"store_analysis","arguments":{"transforms":null,"operator":"equals"}}])",
     R"({"transforms":null,"operator":"equals","reasoning":"","human_description":"","json_path":null})"},
    {"store_analysis", "arguments that are a list", R"([{"name":"store_analysis","arguments":[1]}])", "type-error"},
    {"store_analysis", "undecodable arguments text", R"([{"name":"store_analysis","arguments":"{\"a\":"}])", "absent"},

    {"get_element_details", "integer index", R"([{"name":"get_element_details","arguments":{"dom_index":12}}])", "12"},
    {"get_element_details", "text index unchanged", R"([{"name":"get_element_details","arguments":{"dom_index":"12"}}])", R"("12")"},
    {"get_element_details", "fraction unchanged", R"([{"name":"get_element_details","arguments":{"dom_index":2.5}}])", "2.5"},
    {"get_element_details", "missing index", R"([{"name":"get_element_details","arguments":{}}])", "absent"},
    {"get_element_details", "null index", R"([{"name":"get_element_details","arguments":{"dom_index":null}}])", "absent"},
    {"get_element_details", "arguments that are a list", R"([{"name":"get_element_details","arguments":"[12]"}])", "type-error"},
    {"get_element_details", "undecodable arguments text", R"([{"name":"get_element_details","arguments":"12 13"}])", "absent"},

    {"extract_via_code", "defaults of an empty call", R"([{"name":"extract_via_code","arguments":{}}])",
     R"({"code":"","operator":"contains","transforms":["strip"],"confidence":0.0,"reasoning":"","human_description":""})"},
    {"extract_via_code", "model's values carried, extra keys dropped",
     R"([{"name":"extract_via_code","arguments":{"extra":1,"transforms":[],"operator":"equals","code":"x","confidence":0.8}}])",
     R"({"code":"x","operator":"equals","transforms":[],"confidence":0.8,"reasoning":"","human_description":""})"},
    {"extract_via_code", "arguments that are a list", R"([{"name":"extract_via_code","arguments":"[1]"}])", "type-error"},

    {"store_extraction_v2", "first call lacks extracted_value",
     R"([{"name":"store_extraction_v2","arguments":{"reasoning":"r"}},{"name":"store_extraction_v2","arguments":{"extracted_value":"x"}}])",
     "absent"},
    {"store_extraction_v2", "null extracted_value kept", R"([{"name":"store_extraction_v2","arguments":{"extracted_value":null}}])",
     R"({"extracted_value":null,"reasoning":"","human_description":"","json_path":null})"},
    {"store_extraction_v2", "optional keys copied in fixed order",
     R"([{"name":"store_extraction_v2","arguments":{"drift_dimensions":["w"],"confidence":0.9,"extracted_value":7,"code_js":"q","operator":"equals"}}])",
     R"({"extracted_value":7,"reasoning":"","human_description":"","json_path":null,"code_js":"q","confidence":0.9,"drift_dimensions":["w"]})"},
    {"store_extraction_v2", "arguments that are a list", R"([{"name":"store_extraction_v2","arguments":"[1]"}])", "absent"},
    {"store_extraction_v2", "arguments as bytes", R"([{"name":"store_extraction_v2","arguments":"bytes!{}"}])", "absent"},
    {"store_extraction_v2", "undecodable arguments text", R"([{"name":"store_extraction_v2","arguments":"{"}])", "absent"},

    {"extract_via_code_v2", "defaults, no operator or transforms",
     R"([{"name":"extract_via_code_v2","arguments":{"operator":"equals","transforms":["strip"]}}])",
     R"({"code":"","confidence":0.0,"reasoning":"","human_description":""})"},
    {"extract_via_code_v2", "model's values carried", R"([{"name":"extract_via_code_v2","arguments":{"code":"return 1","confidence":0.7,"reasoning":"r"}}])",
     R"({"code":"return 1","confidence":0.7,"reasoning":"r","human_description":""})"},
    {"extract_via_code_v2", "arguments that are a list", R"([{"name":"extract_via_code_v2","arguments":"[1]"}])", "absent"},

    {"set_comparison_recipe", "first call with an empty operator is passed over",
     R"([{"name":"set_comparison_recipe","arguments":{"operator":""}},{"name":"set_comparison_recipe","arguments":{"operator":"equals"}}])",
     R"({"operator":"equals","transforms":[],"json_path":null,"reasoning":""})"},
    {"set_comparison_recipe", "arguments that are no map are passed over",
     R"([{"name":"set_comparison_recipe","arguments":"[1]"},{"name":"set_comparison_recipe","arguments":{"operator":"gt","transforms":null,"json_path":"","reasoning":null}}])",
     R"({"operator":"gt","transforms":[],"json_path":null,"reasoning":""})"},
    {"set_comparison_recipe", "own values, extra keys dropped",
     R"([{"name":"set_comparison_recipe","arguments":{"reasoning":"r","extra":1,"json_path":"$.a","transforms":["strip"],"operator":"equals"}}])",
     R"({"operator":"equals","transforms":["strip"],"json_path":"$.a","reasoning":"r"})"},
    {"set_comparison_recipe", "undecodable text ends the search",
     R"([{"name":"set_comparison_recipe","arguments":"{"},{"name":"set_comparison_recipe","arguments":{"operator":"equals"}}])",
     "absent"},
    {"set_comparison_recipe", "no usable call",
     R"([{"name":"set_comparison_recipe","arguments":{"operator":null}},{"name":"set_comparison_recipe"}])", "absent"},

    {"generate_cp_final_query", "suffix after the query",
     R"([{"name":"generate_cp_final_query","arguments":{"verification_query":"Is the total 5?"}}])",
     R"("Is the total 5? Always answer true/false, nothing else.")"},
    {"generate_cp_final_query", "empty text stays empty", R"([{"name":"generate_cp_final_query","arguments":{"verification_query":""}}])", R"("")"},
    {"generate_cp_final_query", "other empty values read as empty", R"([{"name":"generate_cp_final_query","arguments":{"verification_query":false}}])", R"("")"},
    {"generate_cp_final_query", "a number in its text form", R"([{"name":"generate_cp_final_query","arguments":{"verification_query":42}}])",
     R"("42 Always answer true/false, nothing else.")"},
    {"generate_cp_final_query", "missing query", R"([{"name":"generate_cp_final_query","arguments":{}}])", "absent"},
    {"generate_cp_final_query", "null query", R"([{"name":"generate_cp_final_query","arguments":{"verification_query":null}}])", "absent"},
    {"generate_cp_final_query", "undecodable arguments text", R"([{"name":"generate_cp_final_query","arguments":"?"}])", "absent"},
    {"generate_cp_final_query", "arguments that are a list", R"([{"name":"generate_cp_final_query","arguments":"[]"}])", "type-error"},

    {"verify_checkpoint", "missing sub_results", R"([{"name":"verify_checkpoint","arguments":{}}])", "[]"},
    {"verify_checkpoint", "empty map as sub_results", R"([{"name":"verify_checkpoint","arguments":{"sub_results":{}}}])", "[]"},
    {"verify_checkpoint", "null sub_results", R"([{"name":"verify_checkpoint","arguments":{"sub_results":null}}])", "[]"},
    {"verify_checkpoint", "non-empty map", R"([{"name":"verify_checkpoint","arguments":{"sub_results":{"a":1}}}])", "absent"},
    {"verify_checkpoint", "text", R"([{"name":"verify_checkpoint","arguments":{"sub_results":"passed"}}])", "absent"},
    {"verify_checkpoint", "own comparison keys kept, the rest defaulted",
     R"([{"name":"verify_checkpoint","arguments":{"sub_results":[{"index":0,"passed":true,"operator":"equals","transforms":["strip"]},{"index":1}]}}])",
     R"([{"index":0,"passed":true,"operator":"equals","transforms":["strip"],"json_path":null,"extracted_value":null},{"index":1,"transforms":[],"operator":null,"json_path":null,"extracted_value":null}])"},
    {"verify_checkpoint", "element that is no map", R"([{"name":"verify_checkpoint","arguments":{"sub_results":[5]}}])", "type-error"},
    {"verify_checkpoint", "undecodable arguments text", R"([{"name":"verify_checkpoint","arguments":"{"}])", "absent"},
    {"verify_checkpoint", "arguments that are a list", R"([{"name":"verify_checkpoint","arguments":"[1]"}])", "type-error"},
    {"verify_checkpoint", "arguments as JSON text",
     R"([{"name":"verify_checkpoint","arguments":"{\"sub_results\": [{\"index\": 2, \"passed\": false}]}"}])",
     R"([{"index":2,"passed":false,"transforms":[],"operator":null,"json_path":null,"extracted_value":null}])"},
};
// store_extraction replaces the model's operator and transforms with contains and strip, while
// store_analysis keeps whatever was sent and fills in missing keys, so null transforms stay null.
// List arguments are a type-error for the first versions and absent for the v2 ones.
// set_comparison_recipe looks past calls with no operator, but an undecodable text ends its
// search. verify_checkpoint reads an empty map or null as [] and a map with content as absent.
// generate_cp_final_query turns 42 into text and adds its suffix, but gives an empty query no
// suffix.
INSTANTIATE_TEST_SUITE_P(Analyzer, ToolCallParsing, testing::ValuesIn(kAnalyzerCases));

// Planning: fixed empty tuples instead of absent values and errors.
const Case kPlanningCases[] = {
    {"extract_task_plan", "empty list", "[]", R"([false,[],[]])"},
    {"extract_task_plan", "text step wrapped, map step kept, others dropped",
     R"([{"name":"extract_task_plan","arguments":{"task_steps":["Open site",{"task":"Log in","cps":["cp_1"]},3,null,["x"],true],"constraints":["no purchases"]}}])",
     R"([false,[{"task":"Open site","cps":[]},{"task":"Log in","cps":["cp_1"]}],["no purchases"]])"},
    {"extract_task_plan", "empty arguments", R"([{"name":"extract_task_plan","arguments":{}}])", R"([false,[],[]])"},
    {"extract_task_plan", "is_atomic 1", R"([{"name":"extract_task_plan","arguments":{"is_atomic":1}}])", R"([true,[],[]])"},
    {"extract_task_plan", "is_atomic 0", R"([{"name":"extract_task_plan","arguments":{"is_atomic":0}}])", R"([false,[],[]])"},
    {"extract_task_plan", "is_atomic null", R"([{"name":"extract_task_plan","arguments":{"is_atomic":null}}])", R"([false,[],[]])"},
    {"extract_task_plan", "is_atomic as a text", R"([{"name":"extract_task_plan","arguments":{"is_atomic":"no"}}])", R"([true,[],[]])"},
    {"extract_task_plan", "constraints taken as sent", R"([{"name":"extract_task_plan","arguments":{"constraints":null}}])", R"([false,[],null])"},
    {"extract_task_plan", "undecodable arguments text", R"([{"name":"extract_task_plan","arguments":"{"},{"name":"extract_task_plan","arguments":{"is_atomic":true}}])",
     R"([false,[],[]])"},
    {"extract_task_plan", "null task_steps", R"([{"name":"extract_task_plan","arguments":{"task_steps":null}}])", "type-error"},
    {"extract_task_plan", "number as task_steps", R"([{"name":"extract_task_plan","arguments":{"task_steps":5}}])", "type-error"},
    {"extract_task_plan", "text as task_steps", R"([{"name":"extract_task_plan","arguments":{"task_steps":"abc"}}])", "type-error"},
    {"extract_task_plan", "arguments that are a list", R"([{"name":"extract_task_plan","arguments":"[]"}])", "type-error"},
    {"extract_task_plan", "list that is no list", R"("extract_task_plan")", "type-error"},

    {"extract_checkpoints", "empty list", "[]", R"({"final":false})"},
    {"extract_checkpoints", "missing checkpoints is an empty list", R"([{"name":"extract_checkpoints","arguments":{}}])",
     R"({"checkpoints":[],"final":false})"},
    {"extract_checkpoints", "null checkpoints is absent, flag as sent",
     R"([{"name":"extract_checkpoints","arguments":{"checkpoints":null,"last_checkpoint_is_final":true}}])", R"({"final":true})"},
    {"extract_checkpoints", "only the first call counts",
     R"([{"name":"extract_checkpoints","arguments":{"checkpoints":[{"id":"cp_1"}],"last_checkpoint_is_final":1}},{"name":"extract_checkpoints","arguments":{"checkpoints":[]}}])",
     R"({"checkpoints":[{"id":"cp_1"}],"final":true})"},
    {"extract_checkpoints", "undecodable arguments text", R"([{"name":"extract_checkpoints","arguments":"{"}])", R"({"final":false})"},
    {"extract_checkpoints", "arguments as JSON text",
     R"([{"name":"extract_checkpoints","arguments":"{\"checkpoints\": [], \"last_checkpoint_is_final\": \"\"}"}])",
     R"({"checkpoints":[],"final":false})"},
    {"extract_checkpoints", "arguments that are a list", R"([{"name":"extract_checkpoints","arguments":[]}])", "type-error"},
};
// is_atomic goes by truthiness, so the text "no" gives true. A text step is wrapped, "Open site"
// becoming {"task":"Open site","cps":[]}, a map is kept, and the number, null, list and boolean in
// that row are dropped. Missing task_steps mean an empty list, but null is a type-error. For
// checkpoints the same two inputs differ in another way: missing gives an empty list, null gives
// no list. Undecodable text yields the empty result at once, even if a good call follows.
INSTANTIATE_TEST_SUITE_P(Planning, ToolCallParsing, testing::ValuesIn(kPlanningCases));

// Task skills: one argument read exactly as sent.
const Case kTaskSkillCases[] = {
    {"select_task_skill", "own call after the explore call",
     R"([{"name":"get_skill_tree","arguments":{"path":"web/"}},{"name":"select_task_skill","arguments":{"task_domain":"web/forms"}}])",
     R"("web/forms")"},
    {"get_skill_tree", "own call before the select call",
     R"([{"name":"get_skill_tree","arguments":{"path":"web/"}},{"name":"select_task_skill","arguments":{"task_domain":"web/forms"}}])",
     R"("web/")"},
    {"get_skill_tree", "own call after the select call",
     R"([{"name":"select_task_skill","arguments":{"task_domain":"x"}},{"name":"get_skill_tree","arguments":"{\"path\": \"a/b\"}"}])",
     R"("a/b")"},
    {"select_task_skill", "only the first call counts, even undecodable",
     R"([{"name":"select_task_skill","arguments":"{"},{"name":"select_task_skill","arguments":{"task_domain":"web"}}])", "absent"},
    {"select_task_skill", "null domain", R"([{"name":"select_task_skill","arguments":{"task_domain":null}}])", "absent"},
    {"select_task_skill", "empty text stays", R"([{"name":"select_task_skill","arguments":{"task_domain":""}}])", R"("")"},
    {"select_task_skill", "a number stays", R"([{"name":"select_task_skill","arguments":{"task_domain":5}}])", "5"},
    {"select_task_skill", "no call", R"([{"name":"get_skill_tree","arguments":{"path":"a"}}])", "absent"},
    {"get_task_skill", "path but no name", R"([{"name":"get_task_skill","arguments":{"path":"a"}}])", "absent"},
    {"get_task_skill", "name", R"([{"name":"get_task_skill","arguments":{"name":"Checkout"}}])", R"("Checkout")"},
    {"get_task_skill", "arguments text of null", R"([{"name":"get_task_skill","arguments":"null"}])", "type-error"},
    {"get_task_skill", "arguments as bytes", R"([{"name":"get_task_skill","arguments":"bytes!{}"}])", "type-error"},
    {"get_skill_tree", "list that is no list", R"({"name":"get_skill_tree"})", "type-error"},
};
// Each parser finds its own call whether it stands before or after the other tool's call. The
// value isn't converted, so select_task_skill can return the number 5 or an empty text, and a
// caller has to be ready for both; null counts as absent. The first call settles the result, so an
// undecodable one hides a good one behind it. For get_task_skill an arguments text of null is a
// type-error, whereas decide_action treats the same input as absent.
INSTANTIATE_TEST_SUITE_P(TaskSkills, ToolCallParsing, testing::ValuesIn(kTaskSkillCases));

// No call of a parser's own tool, whether the list is empty or its only call
// differs from the tool's name in the case of one letter, is never an error.
TEST(ToolCallParsing, EveryParserGivesItsAbsentResultWithoutItsCall) {
  // These two parsers return a filled structure instead of an optional, so their result without a
  // call has a text of its own. A new parser of that kind needs an entry here.
  const std::map<std::string, std::string> fixed_absent = {{"extract_task_plan", R"([false,[],[]])"},
                                                           {"extract_checkpoints", R"({"final":false})"}};
  for (const auto& [tool, run] : parsers()) {
    auto found = fixed_absent.find(tool);
    // The fixed texts go through loads and show like the expected values in the tables, so they
    // are compared in the same form as the parser's result.
    const std::string expected = found == fixed_absent.end() ? kAbsent : show(pytext::loads(found->second));
    std::string other_case = tool;
    // toupper is undefined for negative values, which a plain char can hold, hence the cast to
    // unsigned char. Only the first letter changes, for example decide_action to Decide_action.
    other_case[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(other_case[0])));
    // The empty list comes first and shows the plain result; the next check must give the same
    // text although a call is there.
    EXPECT_EQ(run(Json::array()), expected) << tool;
    // The arguments carry a name and a path so that a parser ignoring case would give itself away:
    // get_task_skill and get_skill_tree would return "x". With empty arguments both would report
    // absent even after a wrong match, and the check would prove nothing for them.
    EXPECT_EQ(run(Json::array({{{"name", other_case}, {"arguments", {{"name", "x"}, {"path", "x"}}}}})), expected)
        << tool;
  }
}

// The coordinates rule may change the map it returns, never the caller's list
// in a way the next parser of the same list would see differently.
TEST(ToolCallParsing, ParsingLeavesTheListReadableByTheNextParser) {
  // Both x and y are lists, so the rule that keeps the first element applies to each, and a parser
  // that worked in place would leave 1 and 3 in the caller's list.
  Json calls = calls_from(R"([{"name":"report_coordinates","arguments":{"x":[1,2],"y":[3]}}])");
  // Copying a Json value copies everything in it, so later changes to calls can't reach this one.
  const Json before = calls;
  // The call has to be found and parsed, or the comparison below would hold without the
  // coordinates rule having run. ASSERT therefore ends the test on an absent result.
  ASSERT_TRUE(parse_vision_tool_call(calls));
  // The whole list is compared, not just x and y, so a key added or dropped in passing would be
  // noticed too.
  EXPECT_EQ(calls, before);
}

}  // namespace
