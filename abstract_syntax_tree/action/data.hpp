#pragma once
// Values that are either known when an action is recorded (a literal text) or
// only when the generated test runs (the value of a test variable).

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace abstract_syntax_tree::action {

using Json = nlohmann::ordered_json;

// A reference to a test variable. The name is required in effect: building a
// reference without one (absent or empty) throws std::invalid_argument
// "DataReference must have either variable_name". The check runs once, at
// construction.
class DataReference {
 public:
  explicit DataReference(std::optional<std::string> variable_name = std::nullopt,
                         std::optional<std::string> path = std::nullopt,
                         std::optional<std::string> transform = std::nullopt,
                         std::optional<std::string> default_value = std::nullopt);

  std::optional<std::string> variable_name;
  std::optional<std::string> path;       // carried, not interpreted here
  std::optional<std::string> transform;  // carried, not interpreted here
  // The text that stands for the value where the variable cannot be resolved;
  // also the plain-text reading of a reference.
  std::optional<std::string> default_value;

  bool operator==(const DataReference&) const = default;
};

// A literal (`static_value`, the empty text included) or a reference.
// Producers set exactly one of the two; nothing enforces it.
struct DataValue {
  std::optional<std::string> static_value;
  std::optional<DataReference> reference;

  bool is_static() const { return static_value.has_value(); }
  bool is_dynamic() const { return reference.has_value(); }

  bool operator==(const DataValue&) const = default;
};

// The records' text forms: the class name and every field as name=value.
// DataReference(variable_name='user', path=None, transform=None, default_value=None)
std::string to_text(const DataReference& reference);
// DataValue(static_value='', reference=None)
std::string to_text(const DataValue& value);

// Field maps: every field under its name, in declaration order, nulls included.
Json to_dict(const DataReference& reference);
Json to_dict(const DataValue& value);
// The inverse; throws std::invalid_argument naming the offending key (and the
// reference's own construction error for a reference without a name).
DataReference data_reference_from_dict(const Json& data);
DataValue data_value_from_dict(const Json& data);
// True for an object whose keys are exactly "static_value" and "reference":
// how a data value is told apart from a plain map where either may stand.
bool looks_like_data_value(const Json& data);

}  // namespace abstract_syntax_tree::action
