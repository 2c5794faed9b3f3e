#pragma once
// Frame paths: the chain of iframes and shadow roots, outermost first, that
// must be entered to reach an element. Paths arrive as JSON objects and become
// records only by validation; a failed validation yields no record at all.

#include "abstract_syntax_tree/ui_types/enum_support.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace abstract_syntax_tree::ui_types {

using Json = nlohmann::ordered_json;

enum class FrameType {
  SHADOW,
  IFRAME,
};

template <>
struct EnumTraits<FrameType> {
  static constexpr std::string_view type_name = "FrameType";
  static constexpr std::array<EnumEntry<FrameType>, 2> entries{{
      {FrameType::SHADOW, "SHADOW", "shadow"},
      {FrameType::IFRAME, "IFRAME", "iframe"},
  }};
};

// Raised when a frame record or its JSON form breaks a rule. `errors` holds one
// "<path>: <problem>" text per violation, the path being the dotted location in
// the input ("frameInfo.0.selectors.1.score").
class FrameValidationError : public std::invalid_argument {
 public:
  FrameValidationError(std::string_view record, std::vector<std::string> errors);
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  std::vector<std::string> errors_;
};

struct BoundingBox {
  double top = 0.0;
  double left = 0.0;
  std::optional<double> width;
  std::optional<double> height;

  bool operator==(const BoundingBox&) const = default;
};

// One address of the element that opens a hop. Not the element selector of
// recorded actions, which lives in abstract_syntax_tree::action.
struct Selector {
  std::string selector;
  int score = 0;  // 0 to 100 inclusive
  bool isXPath = false;

  // Builds and validates (the score bounds).
  static Selector make(std::string selector, long long score, bool isXPath);

  bool operator==(const Selector&) const = default;
};

struct FrameInfo {
  FrameType type = FrameType::IFRAME;
  std::optional<std::vector<Selector>> selectors;  // the key is required, null allowed
  std::optional<BoundingBox> boundingBox;

  bool operator==(const FrameInfo&) const = default;
};

struct FrameInfoList {
  std::vector<FrameInfo> frameInfo;

  // An empty path means the same as no path.
  bool has_hops() const { return !frameInfo.empty(); }

  bool operator==(const FrameInfoList&) const = default;
};

// Checks a record built from fields; throws FrameValidationError.
void validate(const FrameInfoList& path);

// Validation from a parsed JSON object. Undeclared keys are dropped.
FrameInfoList frame_info_list_from_dict(const Json& data);
FrameInfo frame_info_from_dict(const Json& data);
Selector frame_selector_from_dict(const Json& data);
BoundingBox bounding_box_from_dict(const Json& data);

// JSON forms: every field under its own key, nulls included, `type` as its value.
Json to_dict(const FrameInfoList& path);
Json to_dict(const FrameInfo& hop);
Json to_dict(const Selector& selector);
Json to_dict(const BoundingBox& box);

}  // namespace abstract_syntax_tree::ui_types
