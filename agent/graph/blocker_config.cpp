/*
 * Builds the answer for one call from two fixed sets: an environment switch decides whether the
 * gated set is joined to the unconditional one.
 */
#include "agent/graph/blocker_config.hpp"

#include "base/pytext.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

namespace agent::graph {

namespace {

constexpr std::array<std::string_view, 4> kTruthy{"1", "true", "yes", "on"};

bool gate_open() {
  const char* raw = std::getenv("RODE_VAVAR_ERAZAZ_AVA_DAZEZARA");
  // An unset variable comes back as null, which must not reach the string functions below.
  if (raw == nullptr) return false;
  // " Yes " becomes "yes" and opens the gate; "2" or an empty value matches nothing.
  std::string word = base::pytext::lower(base::pytext::strip(raw));
  return std::find(kTruthy.begin(), kTruthy.end(), word) != kTruthy.end();
}

}  // namespace

const BlockerSet& ALWAYS_HARD_BLOCKERS() {
  static const BlockerSet s{BlockerType::CAPTCHA, BlockerType::PAYWALL};
  return s;
}

const BlockerSet& GATED_BLOCKERS() {
  static const BlockerSet s{BlockerType::BLOCKED, BlockerType::ERROR_PAGE, BlockerType::AUTH_REQUIRED_BLOCKER};
  return s;
}

BlockerSet get_hard_blockers() {
  if (!gate_open()) return ALWAYS_HARD_BLOCKERS();
  // Works on a copy, because the shared set must stay unchanged for later calls.
  BlockerSet all = ALWAYS_HARD_BLOCKERS();
  all.insert(GATED_BLOCKERS().begin(), GATED_BLOCKERS().end());
  return all;
}

}  // namespace agent::graph
