/*
 * Checks get_hard_blockers, which returns a fixed pair of blocker kinds and adds three more when
 * an environment variable reads as on. What counts as on is worked out by Python itself in a child
 * process and then compared value by value. The tests change the environment of their own process,
 * so they must not run on parallel threads within it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "agent/graph/blocker_config.hpp"
#include "tests/support/process.hpp"

using namespace agent::graph;

namespace {

const char* kVar = "RODE_VAVAR_ERAZAZ_AVA_DAZEZARA";

// Holds the variable in one state for a scope. The destructor unsets it whatever it held before,
// so no value leaks into the next test.
class GateVariable {
 public:
  explicit GateVariable(const std::optional<std::string>& value) {
    if (value) {
      setenv(kVar, value->c_str(), 1);
    } else {
      unsetenv(kVar);
    }
  }
  ~GateVariable() { unsetenv(kVar); }
};

const BlockerSet kAlways{BlockerType::CAPTCHA, BlockerType::PAYWALL};
const BlockerSet kAll{BlockerType::CAPTCHA, BlockerType::PAYWALL, BlockerType::BLOCKED, BlockerType::ERROR_PAGE,
                      BlockerType::AUTH_REQUIRED_BLOCKER};

// Whether Python's `value.strip().lower() in {"1", "true", "yes", "on"}` holds
// for each value: the gate's definition, asked of CPython itself.
std::vector<bool> python_says_on(const std::vector<std::string>& values) {
  // The values travel as one JSON argument and the answers come back as one JSON list in the same
  // order, which keeps tabs, line breaks and non-ASCII characters intact on the way.
  std::string code =
      "import json,sys\n"
      "vals=json.loads(sys.argv[1])\n"
      "print(json.dumps([v.strip().lower() in {'1','true','yes','on'} for v in vals]))\n";
  auto result = test_support::run_process({RUVO_TEST_PYTHON, "-c", code, nlohmann::json(values).dump()});
  // EXPECT and not ASSERT, because ASSERT returns without a value and so can't stand in a function
  // that has a result.
  EXPECT_EQ(result.status, 0) << result.err;
  return nlohmann::json::parse(result.out).get<std::vector<bool>>();
}

TEST(HardBlockers, AbsentVariableGivesOnlyTheAlwaysHardKinds) {
  GateVariable gate(std::nullopt);
  EXPECT_EQ(get_hard_blockers(), kAlways);
}

TEST(HardBlockers, GateFollowsPythonsStripAndLower) {
  // Aimed at the edges of the two Python calls: strip also removes U+00A0, U+2003, U+3000 and the
  // control characters 0x1c to 0x1f, but not the zero-width space U+200B, and lower turns U+0130
  // into two code points.
  const std::vector<std::string> values{"",     "1",     "true",  "yes",   "on",     "TRUE",       "On",
                                        " yes\t", "\non ", "0",     "false", "off",    "no",         "y",
                                        "t",    "enabled", "onn",  "1 1",   "\u00a0on", "\u2003TRUE\u3000",
                                        "\u0130", "\x1fyes\x1c", "ON\u200b"};
  const std::vector<bool> expected = python_says_on(values);
  // Stops the test here if the lists differ in length, since the loop indexes both with one
  // counter.
  ASSERT_EQ(expected.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    GateVariable gate(values[i]);
    EXPECT_EQ(get_hard_blockers(), expected[i] ? kAll : kAlways) << "value '" << values[i] << "'";
  }
}

TEST(HardBlockers, AChangedVariableTakesEffectAtTheNextCall) {
  GateVariable gate("off");
  EXPECT_EQ(get_hard_blockers(), kAlways);
  setenv(kVar, "Yes", 1);
  EXPECT_EQ(get_hard_blockers(), kAll);
  unsetenv(kVar);
  EXPECT_EQ(get_hard_blockers(), kAlways);
}

TEST(HardBlockers, SoftKindsNeverEndARun) {
  for (const char* value : {"", "1"}) {
    GateVariable gate(std::string{value});
    const BlockerSet hard = get_hard_blockers();
    for (BlockerType soft : {BlockerType::NONE, BlockerType::AUTH_REQUIRED, BlockerType::STUCK_LOOP}) {
      EXPECT_FALSE(hard.count(soft)) << to_string(soft) << " with '" << value << "'";
    }
  }
}

TEST(HardBlockers, TheSetsAreDisjointAndCoverTheHardKinds) {
  for (BlockerType b : GATED_BLOCKERS()) EXPECT_FALSE(ALWAYS_HARD_BLOCKERS().count(b));
  EXPECT_EQ(GATED_BLOCKERS(),
            (BlockerSet{BlockerType::BLOCKED, BlockerType::ERROR_PAGE, BlockerType::AUTH_REQUIRED_BLOCKER}));
}

}  // namespace
