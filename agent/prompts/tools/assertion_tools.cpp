/*
 * Copies the list of sub-results out of the decoded call and fills in missing keys, so each
 * element returned has at least the four keys set below.
 */
#include "agent/prompts/tools/assertion_tools.hpp"

#include "agent/py_value.hpp"
#include "base/pytext.hpp"

#include <nlohmann/json.hpp>

namespace agent::prompts::tools {

std::optional<Json> parse_verify_checkpoint_call(const Json& tool_calls) {
  const Json* call = find_call(tool_calls, "verify_checkpoint");
  if (!call) return std::nullopt;
  auto arguments = try_call_arguments(*call);
  if (!arguments) return std::nullopt;
  const Json* sub = argument(*arguments, "sub_results");
  // Tested before the list check, so null or "" gives an empty list, while a non-empty text gives
  // nullopt.
  if (!sub || !py_truthy(*sub)) return Json::array();
  if (!sub->is_array()) return std::nullopt;
  Json results = *sub;
  for (Json& element : results) {
    // One bad element discards the whole answer, including the elements already filled in.
    if (!element.is_object()) {
      throw ToolCallError("a sub-result must be a map, not " + base::pytext::repr(element));
    }
    if (!element.contains("transforms")) element["transforms"] = Json::array();
    if (!element.contains("operator")) element["operator"] = nullptr;
    if (!element.contains("json_path")) element["json_path"] = nullptr;
    if (!element.contains("extracted_value")) element["extracted_value"] = nullptr;
  }
  return results;
}

}  // namespace agent::prompts::tools
