/*
 * Turns parsed JSON into frame records, turns records back into JSON, and checks score bounds. A
 * public from-dict function creates one Checker and hands it down through the nested readers,
 * which file problems in it under dotted paths and carry on with the remaining fields, so one run
 * can report several problems. A reader that returns an empty optional has already recorded a
 * problem; the public function therefore calls raise_if_failed before it dereferences the result.
 * The to_dict overloads nest the same way and write keys that the readers accept back.
 */
#include "abstract_syntax_tree/ui_types/frame.hpp"
#include "abstract_syntax_tree/ui_types/json_kind.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace abstract_syntax_tree::ui_types {
namespace {

// Builds the one-line text for what(). An empty object read as a FrameInfo gives "2 validation
// errors for FrameInfo; type: field required; selectors: field required".
std::string join_errors(std::string_view record, const std::vector<std::string>& errors) {
  std::string text = std::to_string(errors.size());
  text.append(errors.size() == 1 ? " validation error for " : " validation errors for ");
  text.append(record);
  for (const auto& error : errors) text.append("; ").append(error);
  return text;
}

// Collects every violation of one validation run, each under its input path.
class Checker {
 public:
  void fail(const std::string& path, std::string_view problem) {
    errors_.push_back(path + ": " + std::string(problem));
  }
  // For a text score in the first selector of a hop this records "selectors.0.score: expected an
  // integer, got a string".
  void wrong_type(const std::string& path, std::string_view expected, const Json& got) {
    fail(path, std::string("expected ") + std::string(expected) + ", got " + std::string(json_kind(got)));
  }
  bool ok() const { return errors_.empty(); }
  // Moves the list into the exception, so the Checker is spent once this throws. With no errors it
  // does nothing and the caller goes on to use its result.
  void raise_if_failed(std::string_view record) {
    if (!errors_.empty()) throw FrameValidationError(record, std::move(errors_));
  }

 private:
  std::vector<std::string> errors_;
};

// An empty path stands for the root and adds no leading dot: "" and "type" give "type", while
// "frameInfo.0" and "type" give "frameInfo.0.type".
std::string child(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}
std::string child(const std::string& path, std::size_t index) {
  return child(path, std::to_string(index));
}

// A null pointer means the key is absent; a key holding JSON null gives a valid pointer to that
// null. Callers rely on the difference between a missing key and an explicit null. The pointer
// refers into the object and lasts no longer than it does.
const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Integers are accepted too and converted to double.
std::optional<double> read_float(Checker& check, const std::string& path, const Json& value) {
  if (value.is_number()) return value.get<double>();
  check.wrong_type(path, "a number", value);
  return std::nullopt;
}

// top and left must be present and numeric, while width and height may be absent or null. Both
// loops run to their end even after a failure, so a box with two bad edges reports both.
std::optional<BoundingBox> read_box(Checker& check, const std::string& path, const Json& data) {
  if (!data.is_object()) {
    check.wrong_type(path, "an object", data);
    return std::nullopt;
  }
  BoundingBox box;
  bool good = true;
  // The pairs hold pointers to the fields of box, so writing through target fills the record. The
  // optional sizes need a second loop because their pointers have a different type.
  for (auto [key, target] : {std::pair{"top", &box.top}, std::pair{"left", &box.left}}) {
    const Json* value = member(data, key);
    if (!value) {
      check.fail(child(path, key), "field required");
      good = false;
    } else if (auto number = read_float(check, child(path, key), *value)) {
      *target = *number;
    } else {
      good = false;
    }
  }
  for (auto [key, target] : {std::pair{"width", &box.width}, std::pair{"height", &box.height}}) {
    const Json* value = member(data, key);
    // Null and absent both leave the optional empty. For top and left, null is a type error
    // instead.
    if (!value || value->is_null()) continue;
    if (auto number = read_float(check, child(path, key), *value)) {
      *target = *number;
    } else {
      good = false;
    }
  }
  return good ? std::optional(box) : std::nullopt;
}

// Takes long long so that a score too large for int is compared before it is narrowed. Both bounds
// are inclusive: 0 and 100 pass, -1 and 101 are recorded.
void check_score(Checker& check, const std::string& path, long long score) {
  if (score < 0) check.fail(path, "must be greater than or equal to 0");
  if (score > 100) check.fail(path, "must be less than or equal to 100");
}

// The three fields are checked independently, and good gathers the outcome, so a partly filled
// result is dropped at the end instead of reaching the caller.
std::optional<Selector> read_selector(Checker& check, const std::string& path, const Json& data) {
  if (!data.is_object()) {
    check.wrong_type(path, "an object", data);
    return std::nullopt;
  }
  Selector result;
  bool good = true;
  if (const Json* value = member(data, "selector"); !value) {
    check.fail(child(path, "selector"), "field required");
    good = false;
  } else if (value->is_string()) {
    result.selector = value->get<std::string>();
  } else {
    check.wrong_type(child(path, "selector"), "a string", *value);
    good = false;
  }
  if (const Json* value = member(data, "score"); !value) {
    check.fail(child(path, "score"), "field required");
    good = false;
  } else {
    // A whole-number float is read as the integer it spells; anything else that
    // is not an integer is refused.
    std::optional<long long> score;
    if (value->is_number_integer()) {
      // An unsigned value above the signed maximum would turn negative when read as long long and
      // be reported as below 0. Capping it keeps it large, so 18446744073709551615 fails the upper
      // bound.
      if (value->is_number_unsigned() &&
          value->get<unsigned long long>() > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
        score = std::numeric_limits<long long>::max();
      } else {
        score = value->get<long long>();
      }
    } else if (value->is_number_float()) {
      double number = value->get<double>();
      // The finite test turns away infinities and NaN, and the 1e18 limit keeps the cast within
      // the range of long long. Thus 87.0 becomes 87, while 87.5 is refused.
      if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 1e18) {
        score = static_cast<long long>(number);
      } else {
        check.fail(child(path, "score"), "expected an integer, got a fractional number");
      }
    } else {
      check.wrong_type(child(path, "score"), "an integer", *value);
    }
    if (score) {
      // The shared Checker may already hold errors from other fields, so its ok() can't tell
      // whether this score passed. A scratch Checker answers that, and a failing score is then
      // checked again to record the problem in the shared one.
      Checker bounds;
      check_score(bounds, child(path, "score"), *score);
      if (bounds.ok()) {
        // Narrowing to int can't lose anything here, as the value lies between 0 and 100.
        result.score = static_cast<int>(*score);
      } else {
        check_score(check, child(path, "score"), *score);
        good = false;
      }
    } else {
      good = false;
    }
  }
  if (const Json* value = member(data, "isXPath"); !value) {
    check.fail(child(path, "isXPath"), "field required");
    good = false;
  } else if (value->is_boolean()) {
    result.isXPath = value->get<bool>();
  } else {
    check.wrong_type(child(path, "isXPath"), "a boolean", *value);
    good = false;
  }
  return good ? std::optional(result) : std::nullopt;
}

// Reads one step of the path. Type and selectors are required keys, though selectors may be null;
// boundingBox may be missing or null.
std::optional<FrameInfo> read_hop(Checker& check, const std::string& path, const Json& data) {
  if (!data.is_object()) {
    check.wrong_type(path, "an object", data);
    return std::nullopt;
  }
  FrameInfo hop;
  bool good = true;
  if (const Json* value = member(data, "type"); !value) {
    check.fail(child(path, "type"), "field required");
    good = false;
  } else if (!value->is_string()) {
    check.wrong_type(child(path, "type"), "'iframe' or 'shadow'", *value);
    good = false;
  } else if (auto type = find_by_value<FrameType>(value->get<std::string>())) {
    hop.type = *type;
  } else {
    check.fail(child(path, "type"), "expected 'iframe' or 'shadow'");
    good = false;
  }
  if (const Json* value = member(data, "selectors"); !value) {
    check.fail(child(path, "selectors"), "field required");
    good = false;
  } else if (value->is_array()) {
    // Bad entries are skipped but the loop goes on, so later selectors are checked as well. The
    // index i is the position in the input, which keeps error paths right after a skip.
    std::vector<Selector> selectors;
    for (std::size_t i = 0; i < value->size(); ++i) {
      if (auto selector = read_selector(check, child(child(path, "selectors"), i), (*value)[i])) {
        selectors.push_back(std::move(*selector));
      } else {
        good = false;
      }
    }
    // An empty array gives an engaged, empty vector, whereas null leaves the optional empty.
    // to_dict keeps the two apart as [] and null.
    hop.selectors = std::move(selectors);
  } else if (!value->is_null()) {
    check.wrong_type(child(path, "selectors"), "an array or null", *value);
    good = false;
  }
  if (const Json* value = member(data, "boundingBox"); value && !value->is_null()) {
    if (auto box = read_box(check, child(path, "boundingBox"), *value)) {
      hop.boundingBox = *box;
    } else {
      good = false;
    }
  }
  return good ? std::optional(std::move(hop)) : std::nullopt;
}

// A missing list is an error, but an empty one is accepted and gives a path without hops.
std::optional<FrameInfoList> read_path(Checker& check, const Json& data) {
  if (!data.is_object()) {
    check.wrong_type("frameInfo", "an object with the key frameInfo", data);
    return std::nullopt;
  }
  const Json* hops = member(data, "frameInfo");
  if (!hops) {
    check.fail("frameInfo", "field required");
    return std::nullopt;
  }
  if (!hops->is_array()) {
    check.wrong_type("frameInfo", "an array", *hops);
    return std::nullopt;
  }
  FrameInfoList path;
  bool good = true;
  for (std::size_t i = 0; i < hops->size(); ++i) {
    if (auto hop = read_hop(check, child(std::string("frameInfo"), i), (*hops)[i])) {
      path.frameInfo.push_back(std::move(*hop));
    } else {
      good = false;
    }
  }
  return good ? std::optional(std::move(path)) : std::nullopt;
}

// Writes null for an absent number so that the key stays in the output.
Json optional_number(const std::optional<double>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

// The base class is initialised before errors_, so the message is built from the list before the
// list is moved away.
FrameValidationError::FrameValidationError(std::string_view record, std::vector<std::string> errors)
    : std::invalid_argument(join_errors(record, errors)), errors_(std::move(errors)) {}

// The score is checked at full width before the cast, so an out-of-range value throws instead of
// being cut down to fit.
Selector Selector::make(std::string selector, long long score, bool isXPath) {
  Checker check;
  check_score(check, "score", score);
  check.raise_if_failed("Selector");
  return Selector{std::move(selector), static_cast<int>(score), isXPath};
}

// Fields are public and can be set without make, so scores are checked again here. Hops without
// selectors are passed over, and the paths have the same form as those from JSON input.
void validate(const FrameInfoList& path) {
  Checker check;
  for (std::size_t i = 0; i < path.frameInfo.size(); ++i) {
    const auto& selectors = path.frameInfo[i].selectors;
    if (!selectors) continue;
    for (std::size_t j = 0; j < selectors->size(); ++j) {
      check_score(check, "frameInfo." + std::to_string(i) + ".selectors." + std::to_string(j) + ".score",
                  (*selectors)[j].score);
    }
  }
  check.raise_if_failed("FrameInfoList");
}

FrameInfoList frame_info_list_from_dict(const Json& data) {
  Checker check;
  auto path = read_path(check, data);
  check.raise_if_failed("FrameInfoList");
  // Reaching this line means no error was recorded, and then read_path has returned a value.
  return std::move(*path);
}

FrameInfo frame_info_from_dict(const Json& data) {
  Checker check;
  auto hop = read_hop(check, "", data);
  check.raise_if_failed("FrameInfo");
  return std::move(*hop);
}

Selector frame_selector_from_dict(const Json& data) {
  Checker check;
  auto selector = read_selector(check, "", data);
  check.raise_if_failed("Selector");
  return std::move(*selector);
}

BoundingBox bounding_box_from_dict(const Json& data) {
  Checker check;
  auto box = read_box(check, "", data);
  check.raise_if_failed("BoundingBox");
  return *box;
}

// The ordered JSON type keeps keys in insertion order, so the order of these assignments is the
// order of the output.
Json to_dict(const BoundingBox& box) {
  Json out = Json::object();
  out["top"] = box.top;
  out["left"] = box.left;
  out["width"] = optional_number(box.width);
  out["height"] = optional_number(box.height);
  return out;
}

Json to_dict(const Selector& selector) {
  Json out = Json::object();
  out["selector"] = selector.selector;
  out["score"] = selector.score;
  out["isXPath"] = selector.isXPath;
  return out;
}

// The type is written as its text value, and absent selectors or box become null, so the
// four-level nesting can be read back by the from-dict functions.
Json to_dict(const FrameInfo& hop) {
  Json out = Json::object();
  out["type"] = std::string(to_value(hop.type));
  if (hop.selectors) {
    Json selectors = Json::array();
    for (const auto& selector : *hop.selectors) selectors.push_back(to_dict(selector));
    out["selectors"] = std::move(selectors);
  } else {
    out["selectors"] = nullptr;
  }
  out["boundingBox"] = hop.boundingBox ? to_dict(*hop.boundingBox) : Json(nullptr);
  return out;
}

Json to_dict(const FrameInfoList& path) {
  Json hops = Json::array();
  for (const auto& hop : path.frameInfo) hops.push_back(to_dict(hop));
  Json out = Json::object();
  out["frameInfo"] = std::move(hops);
  return out;
}

// Signed and unsigned integers share one name because the difference is a storage detail of the
// JSON library. The default covers its remaining kinds, binary and discarded.
std::string_view json_kind(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::null: return "null";
    case nlohmann::ordered_json::value_t::boolean: return "a boolean";
    case nlohmann::ordered_json::value_t::number_integer:
    case nlohmann::ordered_json::value_t::number_unsigned: return "an integer";
    case nlohmann::ordered_json::value_t::number_float: return "a number";
    case nlohmann::ordered_json::value_t::string: return "a string";
    case nlohmann::ordered_json::value_t::array: return "an array";
    case nlohmann::ordered_json::value_t::object: return "an object";
    default: return "an unsupported value";
  }
}

}  // namespace abstract_syntax_tree::ui_types
