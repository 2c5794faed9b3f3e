/*
 * Keeps one JSON value on the heap behind a pointer that a move leaves null. Reading a moved-from
 * box yields one shared null value, while mutable access first allocates a fresh null, so neither
 * accessor dereferences a null pointer.
 */
#include "base/json_box.hpp"

#include <nlohmann/json.hpp>

namespace base {

namespace {
const Json& null_json() {
  static const Json null_value;
  return null_value;
}
}  // namespace

JsonBox::JsonBox() : value_(std::make_unique<Json>()) {}
JsonBox::JsonBox(const Json& value) : value_(std::make_unique<Json>(value)) {}
JsonBox::JsonBox(Json&& value) : value_(std::make_unique<Json>(std::move(value))) {}
JsonBox::JsonBox(const JsonBox& other) : value_(std::make_unique<Json>(other.get())) {}
JsonBox::JsonBox(JsonBox&& other) noexcept = default;
JsonBox& JsonBox::operator=(const JsonBox& other) {
  // The new copy is built before the old value is released, so a copy that throws leaves this box
  // as it was.
  if (this != &other) value_ = std::make_unique<Json>(other.get());
  return *this;
}
JsonBox& JsonBox::operator=(JsonBox&& other) noexcept = default;
JsonBox::~JsonBox() = default;

JsonBox JsonBox::object() { return JsonBox(Json::object()); }
JsonBox JsonBox::array() { return JsonBox(Json::array()); }

const Json& JsonBox::get() const { return value_ ? *value_ : null_json(); }
Json& JsonBox::get() {
  if (!value_) value_ = std::make_unique<Json>();
  return *value_;
}

bool operator==(const JsonBox& a, const JsonBox& b) { return a.get() == b.get(); }

}  // namespace base
