#pragma once
// The contract that every parser of the controller's tool calls shares.
//
// A tool-call list is a JSON list of records {"name", "arguments"}, in the
// order in which the controller reported the calls. A parser takes the first
// record whose `name` is exactly its tool's name, reads a missing `arguments`
// as an empty map and decodes an arguments text as JSON; any other arguments
// value goes on unchanged, whatever its kind. A missing call is never an error.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace agent::prompts::tools {

using Json = nlohmann::ordered_json;

// The arguments text of a call is not valid JSON.
class ToolArgumentsDecodeError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A tool-call list, a record or an argument has a kind that the parser cannot
// read, or a value that it cannot convert.
class ToolCallError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Whether `record` is a call of `tool_name`. A record without a text `name`
// never matches; a record that is no map raises ToolCallError.
bool is_call_of(const Json& record, std::string_view tool_name);

// The records of the list; raises ToolCallError when it is no list.
const Json& require_call_list(const Json& tool_calls);

// The first call of `tool_name` at or after position `from`, or nullptr.
// `position`, when given, receives its index in the list.
const Json* find_call(const Json& tool_calls, std::string_view tool_name, std::size_t from = 0,
                      std::size_t* position = nullptr);

// The call's arguments: an empty map when the key is missing, the decoded
// value of a text, any other value unchanged. Raises ToolArgumentsDecodeError.
Json call_arguments(const Json& record);

// As call_arguments, but an arguments text that is not valid JSON gives nullopt.
std::optional<Json> try_call_arguments(const Json& record);

// The member `key` of the arguments map, or nullptr when it is missing.
// Raises ToolCallError when `arguments` is no map (there are no keys to read).
const Json* argument(const Json& arguments, std::string_view key);

}  // namespace agent::prompts::tools

namespace agent::prompts::tools {

// The decoded arguments of the first call of `tool_name`, unchanged; nullopt
// when there is no such call or its arguments are null. An arguments text
// that is not valid JSON raises ToolArgumentsDecodeError.
std::optional<Json> first_call_arguments(const Json& tool_calls, std::string_view tool_name);

}  // namespace agent::prompts::tools
