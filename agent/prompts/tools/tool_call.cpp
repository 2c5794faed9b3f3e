/*
 * Splits the reading of a tool call into a search, a decoding step and a key lookup, so that a
 * parser can stop at the stage it needs. first_call_arguments chains the first two; a parser after
 * a single key hands the decoded value to argument, the step that refuses a non-map. No state is
 * kept, and the pointers returned point into the caller's JSON, so they must not outlive it.
 */
#include "agent/prompts/tools/tool_call.hpp"

#include "base/pytext.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace agent::prompts::tools {

namespace {

std::string kind_name(const Json& value) { return value.type_name(); }

}  // namespace

const Json& require_call_list(const Json& tool_calls) {
  if (!tool_calls.is_array()) {
    throw ToolCallError("tool calls must be a list, not " + kind_name(tool_calls));
  }
  return tool_calls;
}

bool is_call_of(const Json& record, std::string_view tool_name) {
  if (!record.is_object()) {
    throw ToolCallError("a tool call must be a map, not " + kind_name(record));
  }
  auto it = record.find("name");
  if (it == record.end() || !it->is_string()) return false;
  return it->get_ref<const std::string&>() == tool_name;
}

// The scan stops at the first match, so a record that is no map raises only when it lies before
// that match. `position` keeps its old value when nothing matches.
const Json* find_call(const Json& tool_calls, std::string_view tool_name, std::size_t from,
                      std::size_t* position) {
  const Json& calls = require_call_list(tool_calls);
  for (std::size_t i = from; i < calls.size(); ++i) {
    if (is_call_of(calls[i], tool_name)) {
      if (position) *position = i;
      return &calls[i];
    }
  }
  return nullptr;
}

Json call_arguments(const Json& record) {
  auto it = record.find("arguments");
  if (it == record.end()) return Json::object();
  if (!it->is_string()) return *it;
  try {
    return base::pytext::loads(it->get_ref<const std::string&>());
  } catch (const std::invalid_argument& e) {
    // Rethrown under its own type so that try_call_arguments can swallow this failure alone.
    throw ToolArgumentsDecodeError(e.what());
  }
}

std::optional<Json> try_call_arguments(const Json& record) {
  try {
    return call_arguments(record);
  } catch (const ToolArgumentsDecodeError&) {
    return std::nullopt;
  }
}

const Json* argument(const Json& arguments, std::string_view key) {
  if (!arguments.is_object()) {
    throw ToolCallError("tool-call arguments must be a map, not " + kind_name(arguments));
  }
  auto it = arguments.find(key);
  return it == arguments.end() ? nullptr : &*it;
}

}  // namespace agent::prompts::tools

namespace agent::prompts::tools {

std::optional<Json> first_call_arguments(const Json& tool_calls, std::string_view tool_name) {
  const Json* call = find_call(tool_calls, tool_name);
  if (!call) return std::nullopt;
  Json arguments = call_arguments(*call);
  // An arguments text of "null" decodes to null and ends here as well, while "[]" comes back as an
  // empty list.
  if (arguments.is_null()) return std::nullopt;
  return arguments;
}

}  // namespace agent::prompts::tools
