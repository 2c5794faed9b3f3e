#pragma once
// One JSON value held by a record. Boxed so that record headers need only the
// JSON forward declarations; copies are deep, as for any value type.

#include <nlohmann/json_fwd.hpp>

#include <memory>

namespace base {

using Json = nlohmann::ordered_json;

class JsonBox {
 public:
  JsonBox();  // null
  JsonBox(const Json& value);
  JsonBox(Json&& value);
  JsonBox(const JsonBox& other);
  JsonBox(JsonBox&& other) noexcept;
  JsonBox& operator=(const JsonBox& other);
  JsonBox& operator=(JsonBox&& other) noexcept;
  ~JsonBox();

  // A new empty map / empty list.
  static JsonBox object();
  static JsonBox array();

  const Json& get() const;
  Json& get();
  const Json& operator*() const { return get(); }
  Json& operator*() { return get(); }
  const Json* operator->() const { return &get(); }
  Json* operator->() { return &get(); }

  friend bool operator==(const JsonBox& a, const JsonBox& b);

 private:
  std::unique_ptr<Json> value_;  // null only after a move; get() then reads as null
};

}  // namespace base
