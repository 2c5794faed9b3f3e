#pragma once
// A host tool offered to the agent beside its browser actions.

#include "agent/json_box.hpp"

#include <optional>
#include <string>

namespace agent {

struct ExternalToolSchema {
  std::string name;
  std::string description;
  // A JSON Schema object: a `properties` map from parameter name to a schema
  // map (which may carry `description`) and a `required` list of names.
  JsonBox parameters = JsonBox::object();
  std::optional<std::string> instruction;

  friend bool operator==(const ExternalToolSchema&, const ExternalToolSchema&) = default;
};

}  // namespace agent
