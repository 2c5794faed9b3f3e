#pragma once
// Which page blockers end a run at once instead of letting the agent work
// around them. Captchas and paywalls always do; the gated kinds only while
// RODE_VAVAR_ERAZAZ_AVA_DAZEZARA is switched on. The variable is read afresh
// at every call, so a change takes effect without a restart.

#include "agent/graph/state_enums.hpp"

#include <set>

namespace agent::graph {

using BlockerSet = std::set<BlockerType>;

const BlockerSet& ALWAYS_HARD_BLOCKERS();  // CAPTCHA, PAYWALL
const BlockerSet& GATED_BLOCKERS();        // BLOCKED, ERROR_PAGE, AUTH_REQUIRED_BLOCKER

// The hard blockers as of this call: the always-hard kinds, plus the gated
// ones when the variable, stripped and lower-cased, is "1", "true", "yes" or
// "on". Any other value (or none) means off. Never fails.
BlockerSet get_hard_blockers();

}  // namespace agent::graph
