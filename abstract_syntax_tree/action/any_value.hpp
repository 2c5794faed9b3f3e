#pragma once
// A JSON value held by a record (free-form maps and trees the records only
// carry). Boxed so that record headers need only the JSON forward declarations.

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>

namespace abstract_syntax_tree::action {

using Json = nlohmann::ordered_json;

class AnyValue {
 public:
  AnyValue();  // null
  AnyValue(const Json& value);
  AnyValue(Json&& value);
  AnyValue(const char* text);
  AnyValue(std::string text);
  AnyValue(const AnyValue& other);
  AnyValue(AnyValue&& other) noexcept;
  AnyValue& operator=(const AnyValue& other);
  AnyValue& operator=(AnyValue&& other) noexcept;
  ~AnyValue();

  // A new empty map.
  static AnyValue object();

  const Json& json() const;
  Json& json();

  friend bool operator==(const AnyValue& a, const AnyValue& b);

 private:
  std::unique_ptr<Json> value_;  // null only after a move
};

}  // namespace abstract_syntax_tree::action
