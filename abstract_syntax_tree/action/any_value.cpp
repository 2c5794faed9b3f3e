/*
 * Keeps one ordered_json value in a heap box, with the full JSON type included here. Copying
 * clones the boxed value, while moving hands over the box and leaves the source without one. The
 * json accessors treat a missing box as null, so a moved-from object can still be read, compared
 * or copied.
 */
#include "abstract_syntax_tree/action/any_value.hpp"

#include <nlohmann/json.hpp>

namespace abstract_syntax_tree::action {
namespace {
const Json& null_json() {
  static const Json null;
  return null;
}
}  // namespace

AnyValue::AnyValue() : value_(std::make_unique<Json>()) {}
AnyValue::AnyValue(const Json& value) : value_(std::make_unique<Json>(value)) {}
AnyValue::AnyValue(Json&& value) : value_(std::make_unique<Json>(std::move(value))) {}
AnyValue::AnyValue(const char* text) : value_(std::make_unique<Json>(text)) {}
AnyValue::AnyValue(std::string text) : value_(std::make_unique<Json>(std::move(text))) {}
AnyValue::AnyValue(const AnyValue& other) : value_(std::make_unique<Json>(other.json())) {}
AnyValue::AnyValue(AnyValue&& other) noexcept = default;
AnyValue& AnyValue::operator=(const AnyValue& other) {
  if (this != &other) value_ = std::make_unique<Json>(other.json());
  return *this;
}
AnyValue& AnyValue::operator=(AnyValue&& other) noexcept = default;
AnyValue::~AnyValue() = default;

AnyValue AnyValue::object() { return AnyValue(Json::object()); }

const Json& AnyValue::json() const { return value_ ? *value_ : null_json(); }
// A mutable reference needs a real value behind it, so a moved-from object gets a fresh null box
// instead of the shared null.
Json& AnyValue::json() {
  if (!value_) value_ = std::make_unique<Json>();
  return *value_;
}

bool operator==(const AnyValue& a, const AnyValue& b) { return a.json() == b.json(); }

}  // namespace abstract_syntax_tree::action
