#pragma once
// Tools a host offers the agent beside its fixed browser actions. The tools
// run on the host's side: the agent asks the dispatcher to call one and gets a
// result back. A failure is a result (`success` false and a readable
// `error`), including a call of a name the dispatcher does not know.

#include "agent/json_box.hpp"

#include <optional>
#include <string>
#include <vector>

namespace base {
class CancelToken;
}

namespace agent {

struct ExternalToolSchema {
  std::string name{};  // unique, e.g. "search_api"
  std::string description{};
  // A JSON Schema object: a `properties` map from parameter name to a schema
  // map (which may carry `description`) and a `required` list of names.
  JsonBox parameters = JsonBox::object();
  // Usage guidance for the model, shown below the description.
  std::optional<std::string> instruction{};

  friend bool operator==(const ExternalToolSchema&, const ExternalToolSchema&) = default;
};

struct ToolCallResult {
  bool success = false;
  JsonBox result{};  // whatever the tool returns; null for nothing
  std::optional<std::string> error{};

  friend bool operator==(const ToolCallResult&, const ToolCallResult&) = default;
};

class ToolDispatcherProtocol {
 public:
  virtual ~ToolDispatcherProtocol() = default;

  // The schemas of every tool offered.
  virtual std::vector<ExternalToolSchema> list_tools(const base::CancelToken& token) = 0;
  // Runs the named tool; `parameters` come as the model gave them, so a tool
  // that needs them valid checks them itself. May block for as long as the
  // tool runs; gives up when the token fires.
  virtual ToolCallResult call(const base::CancelToken& token, const std::string& tool_name,
                              const Json& parameters) = 0;
};

}  // namespace agent
