#pragma once
// Reads the page analyzer's answers: element look-ups, extractions,
// extraction code, comparison recipes and final verification queries.
//
// All of these give nullopt, never an error, when the tool was not called or
// when the first call's arguments text is not valid JSON. Parsers that read
// keys from arguments that are no map raise ToolCallError, unless stated.

#include "agent/prompts/tools/tool_call.hpp"

#include <optional>
#include <string>

namespace agent::prompts::tools {

// "store_extraction": {extracted_value ("" when missing), operator "contains",
// transforms ["strip"], reasoning (""), human_description (""), json_path
// (null)}, then conversion_rate, code and code_js where the model sent them.
std::optional<Json> parse_extraction_only_call(const Json& tool_calls);

// "store_analysis": the arguments map with every key as sent, and at its end,
// only where missing: transforms [], operator "contains", reasoning "",
// human_description "", json_path null.
std::optional<Json> parse_store_analysis_call(const Json& tool_calls);

// "get_element_details": `dom_index` exactly as sent; nullopt when missing or null.
std::optional<Json> parse_get_element_details_call(const Json& tool_calls);

// "extract_via_code": {code (""), operator ("contains"), transforms (["strip"]),
// confidence (0.0), reasoning (""), human_description ("")}, defaults where missing.
std::optional<Json> parse_extract_via_code_call(const Json& tool_calls);

// "store_extraction_v2": nullopt when the arguments are no map or lack
// `extracted_value`; else {extracted_value, reasoning (""), human_description
// (""), json_path (null)}, then code_js, condition_expression, confidence and
// drift_dimensions where sent.
std::optional<Json> parse_extraction_v2_call(const Json& tool_calls);

// "extract_via_code_v2": nullopt when the arguments are no map; else {code (""),
// confidence (0.0), reasoning (""), human_description ("")}.
std::optional<Json> parse_extract_via_code_v2_call(const Json& tool_calls);

// "set_comparison_recipe": from the first call whose arguments are a map with a
// non-empty `operator` (calls before it are passed over): {operator, transforms
// ([] when empty), json_path (null when empty), reasoning ("" when empty)}.
// An undecodable arguments text on the way ends the search with nullopt.
std::optional<Json> parse_comparison_recipe_call(const Json& tool_calls);

// "generate_cp_final_query": the text form of a non-empty `verification_query`
// followed by " Always answer true/false, nothing else."; "" for an empty one;
// nullopt when missing or null.
std::optional<std::string> parse_cp_final_query_call(const Json& tool_calls);

}  // namespace agent::prompts::tools
