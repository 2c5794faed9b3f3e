/*
 * Translates result codes, reason codes and categories between enum values, member names, value
 * texts and JSON. Two constant tables hold the strings, and the index_of overloads turn an enum
 * value into a row number, throwing for one that has no row. Lookups in the other direction scan
 * the same tables, and the JSON readers go through those lookups, so both directions share one
 * source. Position alone links ResultCode, ReasonCode and the rows, so their orders must agree.
 */
#include "agent/result_codes.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace agent {

namespace {

// A new code needs its row, its ResultCode and ReasonCode members and its ALL_RESULT_CODES entry
// at the same position, with kResultCodeCount raised to match. A row left out would still compile
// and leave empty texts at the end of the table.
struct CodeRow {
  std::string_view name;
  std::string_view reason;
};

// In ResultCode declaration order; ReasonCode's members share the index.
constexpr std::array<CodeRow, kResultCodeCount> kRows = {{
    {"COMPLETE", "success.complete"},
    {"USER_CANCELLED", "cancelled.user"},
    {"MAX_STEPS", "stuck.max_steps"},
    {"DAG_CYCLE", "stuck.dag_cycle"},
    {"AP_STUCK", "stuck.ap_stuck"},
    {"AP_NO_ACTION", "agent_error.ap_no_action"},
    {"REASONING_FAILURE", "agent_error.reasoning_failure"},
    {"CLEAN_START_INVALID", "agent_error.clean_start_invalid"},
    {"CHILD_FAILED", "agent_error.child_failed"},
    {"SCREENSHOT_FAILED", "infra_error.screenshot_failed"},
    {"BROWSER_CRASHED", "infra_error.browser_crashed"},
    {"TIMEOUT", "infra_error.timeout"},
    {"EVENT_DISPATCH", "infra_error.event_dispatch"},
    {"CONTROLLER_AUTH", "infra_error.controller_auth"},
    {"CREDITS_EXHAUSTED", "infra_error.credits_exhausted"},
    {"NAVIGATION_FAILED", "infra_error.navigation_failed"},
    {"CAPTCHA", "blocker.captcha"},
    {"PAYWALL", "blocker.paywall"},
    {"BLOCKED", "blocker.blocked"},
    {"ERROR_PAGE", "blocker.error_page"},
    {"AUTH_NO_CREDENTIALS", "blocker.auth_no_credentials"},
    {"FINAL_VERIFICATION", "assertion_error.final_verification"},
    {"CHECKPOINT_FAILED", "assertion_error.checkpoint_failed"},
    {"NO_BRANCH_MATCHED", "assertion_error.no_branch_matched"},
    {"CONFIRMED_PRODUCT_BUG", "assertion_error.confirmed_product_bug"},
}};

struct CategoryRow {
  std::string_view name;
  std::string_view value;
};

// Indexed by the hundreds digit minus one.
constexpr std::array<CategoryRow, 7> kCategories = {{
    {"SUCCESS", "success"},
    {"CANCELLED", "cancelled"},
    {"STUCK", "stuck"},
    {"AGENT_ERROR", "agent_error"},
    {"INFRA_ERROR", "infra_error"},
    {"BLOCKER", "blocker"},
    {"ASSERTION_ERROR", "assertion_error"},
}};

// Result codes are spaced numbers, not indices, so the position is found by search: BLOCKED (640)
// sits at index 18.
std::size_t index_of(ResultCode code) {
  for (std::size_t i = 0; i < kResultCodeCount; ++i)
    if (ALL_RESULT_CODES[i] == code) return i;
  throw std::invalid_argument(std::to_string(value(code)) + " is not a valid ResultCode");
}

std::size_t index_of(ReasonCode reason) {
  // A negative enum value becomes a huge size_t here, so the single upper-bound check covers both
  // ends.
  const auto i = static_cast<std::size_t>(reason);
  if (i >= kResultCodeCount) throw std::invalid_argument("not a valid ReasonCode");
  return i;
}

std::size_t index_of(ResultCategory category) {
  const auto i = static_cast<std::size_t>(category);
  if (i >= kCategories.size()) throw std::invalid_argument("not a valid ResultCategory");
  return i;
}

// Marked noreturn so that the lookups can end with this call and need no return after it.
[[noreturn]] void invalid_text(std::string_view value, std::string_view type) {
  std::string message = "'";
  message.append(value).append("' is not a valid ").append(type);
  throw std::invalid_argument(message);
}

}  // namespace

std::string_view value(ResultCategory category) { return kCategories[index_of(category)].value; }
std::string_view value(ReasonCode reason) { return kRows[index_of(reason)].reason; }

std::string_view name(ResultCode code) { return kRows[index_of(code)].name; }
std::string_view name(ReasonCode reason) { return kRows[index_of(reason)].name; }
std::string_view name(ResultCategory category) { return kCategories[index_of(category)].name; }

ResultCategory category(ResultCode code) {
  // Floor division; every member lies in 100..799, so the digit is 1..7.
  const int digit = value(code) / 100;
  // 640 / 100 is 6, which gives index 5, BLOCKER. A cast value outside 100..799 makes at() throw
  // std::out_of_range instead of reading outside the array.
  return ALL_RESULT_CATEGORIES.at(static_cast<std::size_t>(digit - 1));
}

// Compares as long long, so a number too wide for int is refused rather than narrowed onto a
// member.
ResultCode result_code_from_value(long long code) {
  for (ResultCode c : ALL_RESULT_CODES)
    if (value(c) == code) return c;
  throw std::invalid_argument(std::to_string(code) + " is not a valid ResultCode");
}

ReasonCode reason_code_from_value(std::string_view text) {
  for (std::size_t i = 0; i < kResultCodeCount; ++i)
    if (kRows[i].reason == text) return static_cast<ReasonCode>(i);
  invalid_text(text, "ReasonCode");
}

ResultCategory result_category_from_value(std::string_view text) {
  for (std::size_t i = 0; i < kCategories.size(); ++i)
    if (kCategories[i].value == text) return static_cast<ResultCategory>(i);
  invalid_text(text, "ResultCategory");
}

// The row number is not the code itself, so the result comes from ALL_RESULT_CODES; the ReasonCode
// and ResultCategory lookups can cast the index directly.
ResultCode result_code_from_name(std::string_view text) {
  for (std::size_t i = 0; i < kResultCodeCount; ++i)
    if (kRows[i].name == text) return ALL_RESULT_CODES[i];
  invalid_text(text, "ResultCode member name");
}

ReasonCode reason_code_from_name(std::string_view text) {
  for (std::size_t i = 0; i < kResultCodeCount; ++i)
    if (kRows[i].name == text) return static_cast<ReasonCode>(i);
  invalid_text(text, "ReasonCode member name");
}

ResultCategory result_category_from_name(std::string_view text) {
  for (std::size_t i = 0; i < kCategories.size(); ++i)
    if (kCategories[i].name == text) return static_cast<ResultCategory>(i);
  invalid_text(text, "ResultCategory member name");
}

// An enum value without a row makes these comparisons throw, through index_of, rather than yield
// false.
bool operator==(ReasonCode reason, std::string_view text) { return value(reason) == text; }
bool operator==(ResultCategory category, std::string_view text) { return value(category) == text; }

void to_json(Json& j, ResultCode code) { j = value(code); }
void to_json(Json& j, ReasonCode reason) { j = std::string(value(reason)); }
void to_json(Json& j, ResultCategory category) { j = std::string(value(category)); }

void from_json(const Json& j, ResultCode& code) {
  // Only a JSON integer is a code; a bool or a numeric text is refused.
  if (j.is_number_unsigned()) {
    const auto u = j.get<std::uint64_t>();
    // The bound keeps the cast to long long from wrapping, which would turn 2^64 - 1 into -1. The
    // codes all lie below 1000, so larger numbers fall to the final throw, which quotes them as
    // received.
    if (u <= 1000) {
      code = result_code_from_value(static_cast<long long>(u));
      return;
    }
  } else if (j.is_number_integer()) {
    // is_number_integer is true for unsigned numbers too, so this branch must come second; it then
    // sees signed storage only, and the lookup refuses negatives.
    code = result_code_from_value(j.get<std::int64_t>());
    return;
  }
  throw std::invalid_argument(j.dump() + " is not a valid ResultCode");
}

void from_json(const Json& j, ReasonCode& reason) {
  if (!j.is_string()) throw std::invalid_argument(j.dump() + " is not a valid ReasonCode");
  reason = reason_code_from_value(j.get_ref<const std::string&>());
}

void from_json(const Json& j, ResultCategory& category) {
  if (!j.is_string()) throw std::invalid_argument(j.dump() + " is not a valid ResultCategory");
  category = result_category_from_value(j.get_ref<const std::string&>());
}

}  // namespace agent
