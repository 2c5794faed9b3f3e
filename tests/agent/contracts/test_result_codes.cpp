/*
 * Checks that the numeric result codes, their categories and the dotted reason texts agree with
 * one another. Most tests walk the full list of codes or the code-to-reason map, so a new member
 * is checked as soon as it is listed. The rest cover refused lookups and the JSON form, where a
 * code travels as an integer and reasons and categories as text.
 */
#include "agent/result_codes.hpp"

#include "base/pytext.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <set>
#include <stdexcept>
#include <string>

namespace agent {
namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values other
// than EOF, which a plain char can hold.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

TEST(ResultCodes, CategoryFollowsTheHundredsDigit) {
  const std::pair<int, ResultCategory> cases[] = {
      {100, ResultCategory::SUCCESS}, {200, ResultCategory::CANCELLED},   {330, ResultCategory::STUCK},
      {440, ResultCategory::AGENT_ERROR}, {560, ResultCategory::INFRA_ERROR}, {660, ResultCategory::BLOCKER},
      {740, ResultCategory::ASSERTION_ERROR},
  };
  for (const auto& [code, expected] : cases)
    EXPECT_EQ(category(result_code_from_value(code)), expected) << code;
  for (ResultCode code : ALL_RESULT_CODES)
    EXPECT_EQ(static_cast<int>(category(code)) + 1, value(code) / 100) << name(code);
}

TEST(ResultCodes, EveryReasonStartsWithItsCodesCategory) {
  // The size is fixed on purpose: adding or removing a code means changing this number and the
  // count of distinct reasons below.
  ASSERT_EQ(RESULT_MAP.size(), 25u);
  std::set<std::string_view> reasons;
  for (const auto& [code, reason] : RESULT_MAP) {
    const std::string_view text = value(reason);
    // The text before the first dot must be the category. A reason without a dot would be compared
    // whole, because substr accepts npos as a length.
    EXPECT_EQ(text.substr(0, text.find('.')), value(category(code))) << name(code);
    EXPECT_EQ(name(code), name(reason));
    // The dotted value is the category and the lower-case member name, with one exception.
    const std::string expected = code == ResultCode::USER_CANCELLED
                                     ? "cancelled.user"
                                     : std::string(value(category(code))) + "." + lower_ascii(name(code));
    EXPECT_EQ(text, expected);
    reasons.insert(text);
  }
  // The set drops duplicates, so reaching 25 again proves that no two codes share a reason.
  EXPECT_EQ(reasons.size(), 25u);
  EXPECT_EQ(value(RESULT_MAP[ResultCode::USER_CANCELLED]), "cancelled.user");
}

TEST(ResultCodes, CodesAreSpacedByTensWithinTheirCategory) {
  EXPECT_EQ(ALL_RESULT_CODES.front(), ResultCode::COMPLETE);
  EXPECT_EQ(ALL_RESULT_CODES.back(), ResultCode::CONFIRMED_PRODUCT_BUG);
  // Strictly rising values rule out duplicates as well as a wrong order. The loop starts at 1
  // because it looks back one element.
  for (std::size_t i = 1; i < ALL_RESULT_CODES.size(); ++i)
    EXPECT_LT(value(ALL_RESULT_CODES[i - 1]), value(ALL_RESULT_CODES[i]));
  for (ResultCode code : ALL_RESULT_CODES) {
    const int v = value(code);
    EXPECT_EQ(v % 10, 0);
    // The first two categories have a single code on the round hundred, 100 and 200. From 300 on
    // the round number is not used, which is why 300 is refused as a value in the next test.
    if (v < 300) EXPECT_EQ(v % 100, 0);
    else EXPECT_NE(v % 100, 0) << "categories from 3 on count from x10";
  }
}

// The numbers include gaps such as 630 and 750, whose hundreds digit does belong to a category, so
// a lookup must match a member and not just a range. The texts show that lookup is case-sensitive
// and that a name is not accepted where a value is expected.
TEST(ResultCodes, ValuesThatAreNoMembersAreRefused) {
  for (long long bad : {0LL, 300LL, 630LL, 750LL, 101LL, -100LL})
    EXPECT_THROW(result_code_from_value(bad), std::invalid_argument) << bad;
  EXPECT_THROW(reason_code_from_value("blocker.unknown"), std::invalid_argument);
  EXPECT_THROW(reason_code_from_value("CAPTCHA"), std::invalid_argument);
  EXPECT_THROW(result_category_from_value("Success"), std::invalid_argument);
  EXPECT_THROW(result_code_from_name("captcha"), std::invalid_argument);
}

// Values and names must both lead back to the same member, for codes, for their reasons and for
// categories.
TEST(ResultCodes, LookUpByValueAndByNameRoundTrip) {
  for (ResultCode code : ALL_RESULT_CODES) {
    EXPECT_EQ(result_code_from_value(value(code)), code);
    EXPECT_EQ(result_code_from_name(name(code)), code);
    const ReasonCode reason = RESULT_MAP[code];
    EXPECT_EQ(reason_code_from_value(value(reason)), reason);
    EXPECT_EQ(reason_code_from_name(name(reason)), reason);
  }
  for (ResultCategory c : ALL_RESULT_CATEGORIES) {
    EXPECT_EQ(result_category_from_value(value(c)), c);
    EXPECT_EQ(result_category_from_name(name(c)), c);
  }
  EXPECT_EQ(result_code_from_name("CONTROLLER_AUTH"), ResultCode::CONTROLLER_AUTH);
  EXPECT_EQ(value(reason_code_from_name("CREDITS_EXHAUSTED")), "infra_error.credits_exhausted");
}

TEST(ResultCodes, WireFormIsTheIntegerAndTheDottedText) {
  Json event = Json::object();
  event["result_code"] = ResultCode::EVENT_DISPATCH;
  event["reason_code"] = ReasonCode::CAPTCHA;
  event["category"] = ResultCategory::AGENT_ERROR;
  EXPECT_EQ(base::pytext::dumps(event),
            R"({"result_code": 540, "reason_code": "blocker.captcha", "category": "agent_error"})");
  // Members compare directly with their wire form, from either side for the integer. A reason
  // equals its dotted value but not its member name.
  EXPECT_TRUE(ResultCode::EVENT_DISPATCH == 540);
  EXPECT_TRUE(540 == ResultCode::EVENT_DISPATCH);
  EXPECT_FALSE(ResultCode::EVENT_DISPATCH == 550);
  EXPECT_TRUE(ReasonCode::CAPTCHA == "blocker.captcha");
  EXPECT_FALSE(ReasonCode::CAPTCHA == "CAPTCHA");
  EXPECT_TRUE(ResultCategory::INFRA_ERROR == "infra_error");

  const Json back = base::pytext::loads(R"({"c": 740, "r": "assertion_error.confirmed_product_bug"})");
  EXPECT_EQ(back["c"].get<ResultCode>(), ResultCode::CONFIRMED_PRODUCT_BUG);
  EXPECT_EQ(back["r"].get<ReasonCode>(), ReasonCode::CONFIRMED_PRODUCT_BUG);
  // Decoding is strict about the JSON type as well as the value: the text "740" and the boolean
  // true are refused, not converted. The error is the same std::invalid_argument that the plain
  // lookups throw.
  EXPECT_THROW(Json(630).get<ResultCode>(), std::invalid_argument);
  EXPECT_THROW(Json("740").get<ResultCode>(), std::invalid_argument);
  EXPECT_THROW(Json(true).get<ResultCode>(), std::invalid_argument);
  EXPECT_THROW(Json(5).get<ReasonCode>(), std::invalid_argument);
}

}  // namespace
}  // namespace agent
