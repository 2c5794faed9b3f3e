#pragma once
// How a scroll amount is measured and which way a scroll goes.

#include "abstract_syntax_tree/ui_types/enum_support.hpp"

namespace abstract_syntax_tree::ui_types {

enum class ScrollType {
  PIXELS,
  PERCENTAGE,
  TIMES,
  NONE,
};

enum class ScrollDirection {
  UP,
  DOWN,
  LEFT,
  RIGHT,
};

template <>
struct EnumTraits<ScrollType> {
  static constexpr std::string_view type_name = "ScrollType";
  static constexpr std::array<EnumEntry<ScrollType>, 4> entries{{
      {ScrollType::PIXELS, "PIXELS", "pixels"},
      {ScrollType::PERCENTAGE, "PERCENTAGE", "percentage"},
      {ScrollType::TIMES, "TIMES", "times"},
      {ScrollType::NONE, "NONE", "none"},
  }};
};

template <>
struct EnumTraits<ScrollDirection> {
  static constexpr std::string_view type_name = "ScrollDirection";
  static constexpr std::array<EnumEntry<ScrollDirection>, 4> entries{{
      {ScrollDirection::UP, "UP", "up"},
      {ScrollDirection::DOWN, "DOWN", "down"},
      {ScrollDirection::LEFT, "LEFT", "left"},
      {ScrollDirection::RIGHT, "RIGHT", "right"},
  }};
};

// Signed wheel deltas (horizontal, vertical) of a scroll of `amount` in
// `direction`: down and right are positive.
struct ScrollDeltas {
  long long dx = 0;
  long long dy = 0;
  bool operator==(const ScrollDeltas&) const = default;
};

constexpr ScrollDeltas scroll_deltas(ScrollDirection direction, long long amount) {
  switch (direction) {
    case ScrollDirection::UP: return {0, -amount};
    case ScrollDirection::DOWN: return {0, amount};
    case ScrollDirection::LEFT: return {-amount, 0};
    case ScrollDirection::RIGHT: return {amount, 0};
  }
  return {0, amount};
}

}  // namespace abstract_syntax_tree::ui_types
