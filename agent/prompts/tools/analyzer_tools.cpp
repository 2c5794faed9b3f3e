/*
 * Turns the model's tool calls into JSON results, with one parser per tool name. Seven of the
 * eight parsers take the first matching call through first_arguments and read its keys with shared
 * helpers that differ in how they treat a null or empty value. parse_comparison_recipe_call
 * instead searches on from call to call until one is usable. No state is kept between parsers, so
 * they can run in any order.
 */
#include "agent/prompts/tools/analyzer_tools.hpp"

#include "agent/py_value.hpp"

#include <nlohmann/json.hpp>

namespace agent::prompts::tools {

namespace {

// The decoded arguments of the first call of `tool_name`; nullopt when there is
// no call or its text does not decode. Later calls are never looked at.
std::optional<Json> first_arguments(const Json& tool_calls, std::string_view tool_name) {
  const Json* call = find_call(tool_calls, tool_name);
  if (!call) return std::nullopt;
  return try_call_arguments(*call);
}

// args.get(key, fallback): a key sent as null keeps its null.
Json get_or(const Json& arguments, std::string_view key, Json fallback) {
  // Only an absent key takes the fallback. The result is a copy, so it stays valid after the
  // decoded arguments are gone.
  const Json* value = argument(arguments, key);
  return value ? *value : std::move(fallback);
}

// args.get(key) or fallback.
Json get_set_or(const Json& arguments, std::string_view key, Json fallback) {
  // Unlike get_or, this treats an empty value as missing: a sent null or [] gives the fallback.
  const Json* value = argument(arguments, key);
  return value && py_truthy(*value) ? *value : std::move(fallback);
}

// An unsent key gets no entry at all, so a reader can tell it from a key sent as null, which is
// copied as null.
void copy_if_sent(Json& result, const Json& arguments, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (const Json* value = argument(arguments, key)) result[key] = *value;
  }
}

// The explicit array call guarantees the list ["strip"]; braces around a single text could also be
// read as the text itself.
Json strip_only() { return Json::array({"strip"}); }

}  // namespace

std::optional<Json> parse_extraction_only_call(const Json& tool_calls) {
  auto arguments = first_arguments(tool_calls, "store_extraction");
  if (!arguments) return std::nullopt;
  const Json& a = *arguments;
  Json result = Json::object();
  result["extracted_value"] = get_or(a, "extracted_value", "");
  // Operator and transforms are fixed here, so an operator "equals" sent by the model still comes
  // out as "contains".
  result["operator"] = "contains";
  result["transforms"] = strip_only();
  result["reasoning"] = get_or(a, "reasoning", "");
  result["human_description"] = get_or(a, "human_description", "");
  result["json_path"] = get_or(a, "json_path", nullptr);
  copy_if_sent(result, a, {"conversion_rate", "code", "code_js"});
  return result;
}

std::optional<Json> parse_store_analysis_call(const Json& tool_calls) {
  auto arguments = first_arguments(tool_calls, "store_analysis");
  if (!arguments) return std::nullopt;
  // A mutable reference, because the defaults are written into the decoded map itself and unknown
  // keys survive.
  Json& a = *arguments;
  auto set_default = [&](const char* key, Json value) {
    // Looking the key up first also keeps a[key] away from arguments that are no map: those raise
    // in argument, whereas a[key] would silently turn a null into a map. A key sent as null counts
    // as present and stays null.
    if (!argument(a, key)) a[key] = std::move(value);
  };
  set_default("transforms", Json::array());
  set_default("operator", "contains");
  set_default("reasoning", "");
  set_default("human_description", "");
  set_default("json_path", nullptr);
  // Moves the map out without copying it. Since a refers to the same value, nothing may read a
  // after this.
  return std::move(*arguments);
}

std::optional<Json> parse_get_element_details_call(const Json& tool_calls) {
  auto arguments = first_arguments(tool_calls, "get_element_details");
  if (!arguments) return std::nullopt;
  const Json* index = argument(*arguments, "dom_index");
  // Only null is turned away: an index of 0 is valid, and a text such as "12" comes back as text.
  if (!index || index->is_null()) return std::nullopt;
  return *index;
}

std::optional<Json> parse_extract_via_code_call(const Json& tool_calls) {
  auto arguments = first_arguments(tool_calls, "extract_via_code");
  if (!arguments) return std::nullopt;
  const Json& a = *arguments;
  Json result = Json::object();
  result["code"] = get_or(a, "code", "");
  result["operator"] = get_or(a, "operator", "contains");
  // Here the model's own operator and transforms count. A sent [] stays empty; only a missing key
  // gives ["strip"].
  result["transforms"] = get_or(a, "transforms", strip_only());
  result["confidence"] = get_or(a, "confidence", 0.0);
  result["reasoning"] = get_or(a, "reasoning", "");
  result["human_description"] = get_or(a, "human_description", "");
  return result;
}

std::optional<Json> parse_extraction_v2_call(const Json& tool_calls) {
  auto arguments = first_arguments(tool_calls, "store_extraction_v2");
  // The map test must come before argument, which would raise for other kinds instead of giving
  // nullopt.
  if (!arguments || !arguments->is_object()) return std::nullopt;
  const Json& a = *arguments;
  const Json* value = argument(a, "extracted_value");
  // Presence is what counts: an extracted_value sent as null is kept and still gives a result.
  if (!value) return std::nullopt;
  Json result = Json::object();
  result["extracted_value"] = *value;
  result["reasoning"] = get_or(a, "reasoning", "");
  result["human_description"] = get_or(a, "human_description", "");
  result["json_path"] = get_or(a, "json_path", nullptr);
  copy_if_sent(result, a, {"code_js", "condition_expression", "confidence", "drift_dimensions"});
  return result;
}

std::optional<Json> parse_extract_via_code_v2_call(const Json& tool_calls) {
  auto arguments = first_arguments(tool_calls, "extract_via_code_v2");
  // No key is required, so an empty map gives a result made of defaults alone.
  if (!arguments || !arguments->is_object()) return std::nullopt;
  const Json& a = *arguments;
  Json result = Json::object();
  result["code"] = get_or(a, "code", "");
  result["confidence"] = get_or(a, "confidence", 0.0);
  result["reasoning"] = get_or(a, "reasoning", "");
  result["human_description"] = get_or(a, "human_description", "");
  return result;
}

std::optional<Json> parse_comparison_recipe_call(const Json& tool_calls) {
  std::size_t at = 0;
  // The position is both where the search starts and where the found call's place is written. With
  // matches at 0 and 2, the second search starts at 1 and finds 2.
  while (const Json* call = find_call(tool_calls, "set_comparison_recipe", at, &at)) {
    // Must step past this call before any continue below, or the same call would be found forever.
    ++at;
    auto arguments = try_call_arguments(*call);
    if (!arguments) return std::nullopt;
    const Json& a = *arguments;
    if (!a.is_object()) continue;
    const Json* op = argument(a, "operator");
    if (!op || !py_truthy(*op)) continue;
    Json result = Json::object();
    result["operator"] = *op;
    result["transforms"] = get_set_or(a, "transforms", Json::array());
    result["json_path"] = get_set_or(a, "json_path", nullptr);
    result["reasoning"] = get_set_or(a, "reasoning", "");
    return result;
  }
  return std::nullopt;
}

std::optional<std::string> parse_cp_final_query_call(const Json& tool_calls) {
  auto arguments = first_arguments(tool_calls, "generate_cp_final_query");
  if (!arguments) return std::nullopt;
  const Json* query = argument(*arguments, "verification_query");
  // Null has to be caught before the truth test, which would otherwise turn it into the empty
  // query.
  if (!query || query->is_null()) return std::nullopt;
  // Every empty value, of whatever kind, reads as the empty query.
  if (!py_truthy(*query)) return std::string();
  // "Is the cart empty?" becomes "Is the cart empty? Always answer true/false, nothing else."
  return py_text(*query) + " Always answer true/false, nothing else.";
}

}  // namespace agent::prompts::tools
