/*
 * Converts literal-or-reference values to and from ordered JSON maps and writes them as one-line
 * text. Both directions share small helpers that treat an empty optional as null in JSON and as
 * the kNone text in text form. Reading is strict: the shape is checked first, then unknown keys,
 * then the field types, and the DataReference constructor has the last word on the name. A data
 * value hands its nested reference to the reference's own functions.
 */
#include "abstract_syntax_tree/action/data.hpp"

#include "base/pytext.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace abstract_syntax_tree::action {
namespace {

void append_optional_text(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    base::pytext::repr_str_to(out, *text);
  } else {
    out.append(base::pytext::kNone);
  }
}

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

std::optional<std::string> read_optional_text(const Json& data, std::string_view record, const char* key) {
  auto it = data.find(key);
  // A missing key and an explicit null read the same; an empty string is neither and comes back as
  // a present, empty text.
  if (it == data.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    throw std::invalid_argument(std::string(record) + "." + key + ": expected a string or null");
  }
  return it->get<std::string>();
}

void refuse_unknown_keys(const Json& data, std::string_view record,
                         std::initializer_list<std::string_view> keys) {
  for (const auto& [key, value] : data.items()) {
    bool known = false;
    // The first key, in the map's order, that matches no listed name ends the read; otherwise a
    // misspelt optional field would pass as absent.
    for (auto name : keys) known = known || name == key;
    if (!known) throw std::invalid_argument(std::string(record) + " has no field '" + key + "'");
  }
}

}  // namespace

DataReference::DataReference(std::optional<std::string> variable_name, std::optional<std::string> path,
                             std::optional<std::string> transform, std::optional<std::string> default_value)
    : variable_name(std::move(variable_name)),
      path(std::move(path)),
      transform(std::move(transform)),
      default_value(std::move(default_value)) {
  // The parameters share the members' names and have been moved from by now, so `this->` is needed
  // to test the stored name.
  if (!this->variable_name || this->variable_name->empty()) {
    throw std::invalid_argument("DataReference must have either variable_name");
  }
}

std::string to_text(const DataReference& reference) {
  std::string out = "DataReference(variable_name=";
  append_optional_text(out, reference.variable_name);
  out.append(", path=");
  append_optional_text(out, reference.path);
  out.append(", transform=");
  append_optional_text(out, reference.transform);
  out.append(", default_value=");
  append_optional_text(out, reference.default_value);
  out.push_back(')');
  return out;
}

std::string to_text(const DataValue& value) {
  std::string out = "DataValue(static_value=";
  append_optional_text(out, value.static_value);
  out.append(", reference=");
  out.append(value.reference ? to_text(*value.reference) : std::string(base::pytext::kNone));
  out.push_back(')');
  return out;
}

Json to_dict(const DataReference& reference) {
  Json out = Json::object();
  // ordered_json keeps insertion order, so the order of these assignments is the order of the
  // output keys.
  out["variable_name"] = optional_text(reference.variable_name);
  out["path"] = optional_text(reference.path);
  out["transform"] = optional_text(reference.transform);
  out["default_value"] = optional_text(reference.default_value);
  return out;
}

Json to_dict(const DataValue& value) {
  Json out = Json::object();
  out["static_value"] = optional_text(value.static_value);
  out["reference"] = value.reference ? to_dict(*value.reference) : Json(nullptr);
  return out;
}

DataReference data_reference_from_dict(const Json& data) {
  if (!data.is_object()) throw std::invalid_argument("DataReference: expected an object");
  refuse_unknown_keys(data, "DataReference", {"variable_name", "path", "transform", "default_value"});
  return DataReference(read_optional_text(data, "DataReference", "variable_name"),
                       read_optional_text(data, "DataReference", "path"),
                       read_optional_text(data, "DataReference", "transform"),
                       read_optional_text(data, "DataReference", "default_value"));
}

DataValue data_value_from_dict(const Json& data) {
  if (!data.is_object()) throw std::invalid_argument("DataValue: expected an object");
  refuse_unknown_keys(data, "DataValue", {"static_value", "reference"});
  DataValue value;
  value.static_value = read_optional_text(data, "DataValue", "static_value");
  // An absent or null reference leaves the optional empty, so {} is accepted and yields a value
  // holding neither form.
  if (auto it = data.find("reference"); it != data.end() && !it->is_null()) {
    value.reference = data_reference_from_dict(*it);
  }
  return value;
}

bool looks_like_data_value(const Json& data) {
  // With exactly two keys, finding both names rules out extras. The values are not looked at, and
  // a map with only static_value gives false although data_value_from_dict accepts it.
  return data.is_object() && data.size() == 2 && data.contains("static_value") && data.contains("reference");
}

}  // namespace abstract_syntax_tree::action
