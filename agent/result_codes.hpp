#pragma once
// How a run ended: a three-digit result code whose hundreds digit names its
// category (codes ten apart, so new ones fit in between), and the dotted reason
// code paired with it. These are what leave the agent on the wire: a result
// code as its integer, a reason code as its dotted text.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

namespace agent {

using Json = nlohmann::ordered_json;

enum class ResultCategory {
  SUCCESS,
  CANCELLED,
  STUCK,
  AGENT_ERROR,
  INFRA_ERROR,
  BLOCKER,
  ASSERTION_ERROR,
};

enum class ResultCode : int {
  COMPLETE = 100,
  USER_CANCELLED = 200,
  MAX_STEPS = 310,
  DAG_CYCLE = 320,
  AP_STUCK = 330,
  AP_NO_ACTION = 410,
  REASONING_FAILURE = 420,
  CLEAN_START_INVALID = 430,
  CHILD_FAILED = 440,
  SCREENSHOT_FAILED = 510,
  BROWSER_CRASHED = 520,
  TIMEOUT = 530,
  EVENT_DISPATCH = 540,
  CONTROLLER_AUTH = 550,
  CREDITS_EXHAUSTED = 560,
  NAVIGATION_FAILED = 570,
  CAPTCHA = 610,
  PAYWALL = 620,
  BLOCKED = 640,
  ERROR_PAGE = 650,
  AUTH_NO_CREDENTIALS = 660,
  FINAL_VERIFICATION = 710,
  CHECKPOINT_FAILED = 720,
  NO_BRANCH_MATCHED = 730,
  CONFIRMED_PRODUCT_BUG = 740,
};

// Same member names as ResultCode, in the same order.
enum class ReasonCode {
  COMPLETE,
  USER_CANCELLED,
  MAX_STEPS,
  DAG_CYCLE,
  AP_STUCK,
  AP_NO_ACTION,
  REASONING_FAILURE,
  CLEAN_START_INVALID,
  CHILD_FAILED,
  SCREENSHOT_FAILED,
  BROWSER_CRASHED,
  TIMEOUT,
  EVENT_DISPATCH,
  CONTROLLER_AUTH,
  CREDITS_EXHAUSTED,
  NAVIGATION_FAILED,
  CAPTCHA,
  PAYWALL,
  BLOCKED,
  ERROR_PAGE,
  AUTH_NO_CREDENTIALS,
  FINAL_VERIFICATION,
  CHECKPOINT_FAILED,
  NO_BRANCH_MATCHED,
  CONFIRMED_PRODUCT_BUG,
};

inline constexpr std::size_t kResultCodeCount = 25;

// Every member in ascending code order (the iteration order).
inline constexpr std::array<ResultCode, kResultCodeCount> ALL_RESULT_CODES = {
    ResultCode::COMPLETE,          ResultCode::USER_CANCELLED,      ResultCode::MAX_STEPS,
    ResultCode::DAG_CYCLE,         ResultCode::AP_STUCK,            ResultCode::AP_NO_ACTION,
    ResultCode::REASONING_FAILURE, ResultCode::CLEAN_START_INVALID, ResultCode::CHILD_FAILED,
    ResultCode::SCREENSHOT_FAILED, ResultCode::BROWSER_CRASHED,     ResultCode::TIMEOUT,
    ResultCode::EVENT_DISPATCH,    ResultCode::CONTROLLER_AUTH,     ResultCode::CREDITS_EXHAUSTED,
    ResultCode::NAVIGATION_FAILED, ResultCode::CAPTCHA,             ResultCode::PAYWALL,
    ResultCode::BLOCKED,           ResultCode::ERROR_PAGE,          ResultCode::AUTH_NO_CREDENTIALS,
    ResultCode::FINAL_VERIFICATION, ResultCode::CHECKPOINT_FAILED,  ResultCode::NO_BRANCH_MATCHED,
    ResultCode::CONFIRMED_PRODUCT_BUG,
};
inline constexpr std::array<ReasonCode, kResultCodeCount> ALL_REASON_CODES = [] {
  std::array<ReasonCode, kResultCodeCount> all{};
  for (std::size_t i = 0; i < kResultCodeCount; ++i) all[i] = static_cast<ReasonCode>(i);
  return all;
}();
inline constexpr std::array<ResultCategory, 7> ALL_RESULT_CATEGORIES = {
    ResultCategory::SUCCESS,     ResultCategory::CANCELLED, ResultCategory::STUCK,
    ResultCategory::AGENT_ERROR, ResultCategory::INFRA_ERROR, ResultCategory::BLOCKER,
    ResultCategory::ASSERTION_ERROR,
};

// The integer of a result code.
constexpr int value(ResultCode code) { return static_cast<int>(code); }
// "success", "cancelled", ...
std::string_view value(ResultCategory category);
// "success.complete", "cancelled.user", ...
std::string_view value(ReasonCode reason);

// Member names: "COMPLETE", "USER_CANCELLED", ...
std::string_view name(ResultCode code);
std::string_view name(ReasonCode reason);
std::string_view name(ResultCategory category);

// The category named by the code's hundreds digit.
ResultCategory category(ResultCode code);

// Look-up by value; a value that is no member's throws std::invalid_argument
// naming it ("630 is not a valid ResultCode"), so no code is ever invented.
ResultCode result_code_from_value(long long code);
ReasonCode reason_code_from_value(std::string_view value);
ResultCategory result_category_from_value(std::string_view value);

// Look-up by member name; an unknown name throws std::invalid_argument.
ResultCode result_code_from_name(std::string_view name);
ReasonCode reason_code_from_name(std::string_view name);
ResultCategory result_category_from_name(std::string_view name);

// Each member compares equal to its value: ResultCode::CAPTCHA == 610,
// ReasonCode::CAPTCHA == "blocker.captcha", ResultCategory::BLOCKER == "blocker".
constexpr bool operator==(ResultCode code, long long number) { return value(code) == number; }
bool operator==(ReasonCode reason, std::string_view text);
bool operator==(ResultCategory category, std::string_view text);

// The fixed pairing of each result code with the reason code of the same name.
class ResultMap {
 public:
  using Entry = std::pair<ResultCode, ReasonCode>;

  constexpr ReasonCode operator[](ResultCode code) const {
    for (const Entry& e : entries_)
      if (e.first == code) return e.second;
    return ReasonCode::COMPLETE;  // unreachable: every member has an entry
  }
  constexpr std::size_t size() const { return entries_.size(); }
  constexpr auto begin() const { return entries_.begin(); }
  constexpr auto end() const { return entries_.end(); }

 private:
  static constexpr std::array<Entry, kResultCodeCount> make() {
    std::array<Entry, kResultCodeCount> entries{};
    for (std::size_t i = 0; i < kResultCodeCount; ++i)
      entries[i] = {ALL_RESULT_CODES[i], static_cast<ReasonCode>(i)};
    return entries;
  }
  std::array<Entry, kResultCodeCount> entries_ = make();
};

inline constexpr ResultMap RESULT_MAP{};

// JSON forms: a result code as its integer, a reason code and a category as
// their dotted or plain text. Reading refuses values that are no member's.
void to_json(Json& j, ResultCode code);
void to_json(Json& j, ReasonCode reason);
void to_json(Json& j, ResultCategory category);
void from_json(const Json& j, ResultCode& code);
void from_json(const Json& j, ReasonCode& reason);
void from_json(const Json& j, ResultCategory& category);

}  // namespace agent
