/*
 * Checks the enum tables behind the UI types and the arithmetic that turns a scroll direction and
 * an amount into signed deltas. An entry carries a member, a name and a text value. The find
 * functions answer nullopt on a miss, while the from functions throw std::invalid_argument. Fixed
 * expectations pin the text and the order of the entries, so renaming or reordering a member shows
 * up here.
 */
#include "abstract_syntax_tree/ui_types/ui_types.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

namespace {

using namespace abstract_syntax_tree::ui_types;

// Ties the table to the enum declaration, so a new action needs its table entry at the same
// position and a new count here.
TEST(ActionTypeTest, HasSixtyThreeDistinctMembersFromClickToTextualAnalyzer) {
  const auto& all = members<ActionType>();
  ASSERT_EQ(all.size(), 63u);
  EXPECT_EQ(all.front().member, ActionType::CLICK);
  EXPECT_EQ(all.back().member, ActionType::TEXTUAL_ANALYZER);
  std::set<std::string_view> values;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // The enumerator's number must equal its table index. An entry placed out of order fails here
    // and names itself in the message.
    EXPECT_EQ(static_cast<std::size_t>(all[i].member), i) << all[i].name;
    values.insert(all[i].value);
    // Every value is the member's name but for the two recorded exceptions.
    if (all[i].member != ActionType::SCROLL && all[i].member != ActionType::SEND_KEYS) {
      EXPECT_EQ(all[i].value, all[i].name);
    }
  }
  // The set drops repeats, so two actions sharing one value would leave fewer than 63 and make a
  // lookup by value ambiguous.
  EXPECT_EQ(values.size(), 63u);
}

// One text tried against both lookups. A nullopt field means that lookup must miss, not that it
// goes unchecked.
struct Lookup {
  std::string text;
  std::optional<ActionType> by_value;
  std::optional<ActionType> by_name;
};

// GoogleTest picks this up when it prints a parameter. The quotes keep the empty text visible.
void PrintTo(const Lookup& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class ActionTypeLookupTest : public testing::TestWithParam<Lookup> {};

TEST_P(ActionTypeLookupTest, ValueAndNameLookupsAreSeparateAndExact) {
  const auto& c = GetParam();
  EXPECT_EQ(find_by_value<ActionType>(c.text), c.by_value);
  EXPECT_EQ(find_by_name<ActionType>(c.text), c.by_name);
  if (c.by_value) {
    EXPECT_EQ(from_value<ActionType>(c.text), *c.by_value);
    // Value to member and back must give the same text.
    EXPECT_EQ(to_value(*c.by_value), c.text);
  } else {
    // Caught by hand because the exact message is compared, which EXPECT_THROW cannot do.
    try {
      (void)from_value<ActionType>(c.text);
      ADD_FAILURE() << "lookup of " << c.text << " succeeded";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), "'" + c.text + "' is not a valid ActionType");
    }
  }
}

// SEND_KEYS has the value "SENDKEYS", so each spelling hits just one lookup. "click" misses both
// because matching is case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Members, ActionTypeLookupTest,
    testing::Values(Lookup{"scroll", ActionType::SCROLL, std::nullopt},
                    Lookup{"SCROLL", std::nullopt, ActionType::SCROLL},
                    Lookup{"SENDKEYS", ActionType::SEND_KEYS, std::nullopt},
                    Lookup{"SEND_KEYS", std::nullopt, ActionType::SEND_KEYS},
                    Lookup{"click", std::nullopt, std::nullopt},
                    Lookup{"CLICK", ActionType::CLICK, ActionType::CLICK},
                    Lookup{"DRIVER_QUERY", ActionType::DRIVER_QUERY, ActionType::DRIVER_QUERY},
                    Lookup{"", std::nullopt, std::nullopt}));

TEST(SmallEnumsTest, LookupByValueIsLowerCaseAndExact) {
  EXPECT_EQ(find_by_value<ScrollDirection>("down"), ScrollDirection::DOWN);
  EXPECT_EQ(find_by_value<ScrollDirection>("DOWN"), std::nullopt);
  EXPECT_EQ(find_by_name<ScrollDirection>("DOWN"), ScrollDirection::DOWN);
  EXPECT_EQ(find_by_value<ScrollType>("none"), ScrollType::NONE);
  EXPECT_EQ(find_by_value<SelectorType>("class"), SelectorType::CLASS);
  EXPECT_EQ(find_by_value<SelectorType>("CSS"), std::nullopt);
  EXPECT_EQ(find_by_value<FrameType>("iframe"), FrameType::IFRAME);
  EXPECT_EQ(find_by_value<FrameType>("IFRAME"), std::nullopt);
  EXPECT_THROW((void)from_value<ScrollType>("Pixels"), std::invalid_argument);
  EXPECT_THROW((void)from_name<SelectorType>("css"), std::invalid_argument);
}

TEST(SmallEnumsTest, DeclarationOrderIsIterationOrder) {
  std::string order;
  // The append call returns the string, so the space lands after the value. Each entry therefore
  // leaves a trailing space, the last one included.
  for (const auto& entry : members<ScrollType>()) order.append(entry.value).push_back(' ');
  for (const auto& entry : members<ScrollDirection>()) order.append(entry.value).push_back(' ');
  for (const auto& entry : members<SelectorType>()) order.append(entry.value).push_back(' ');
  for (const auto& entry : members<FrameType>()) order.append(entry.value).push_back(' ');
  EXPECT_EQ(order, "pixels percentage times none up down left right css xpath text id class shadow iframe ");
}

struct DeltaCase {
  ScrollDirection direction;
  long long amount;
  ScrollDeltas deltas;
};

class ScrollDeltaTest : public testing::TestWithParam<DeltaCase> {};

TEST_P(ScrollDeltaTest, DownAndRightArePositiveHorizontalFirst) {
  EXPECT_EQ(scroll_deltas(GetParam().direction, GetParam().amount), GetParam().deltas);
}

// The pair is horizontal then vertical: UP by 120 gives {0, -120} and LEFT by 120 gives {-120, 0}.
INSTANTIATE_TEST_SUITE_P(Directions, ScrollDeltaTest,
                         testing::Values(DeltaCase{ScrollDirection::DOWN, 120, {0, 120}},
                                         DeltaCase{ScrollDirection::UP, 120, {0, -120}},
                                         DeltaCase{ScrollDirection::RIGHT, 120, {120, 0}},
                                         DeltaCase{ScrollDirection::LEFT, 120, {-120, 0}},
                                         DeltaCase{ScrollDirection::UP, 0, {0, 0}}));

}  // namespace
