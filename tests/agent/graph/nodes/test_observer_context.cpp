/*
 * Covers three short prompt sections: the observer's verdict, the page changes seen while idle,
 * and the page manager's assessment. Each formatter returns an optional that stays empty when
 * there is nothing worth telling. The two that take a step number are silent on step 1 and speak
 * from step 2.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "agent/graph/nodes/observer_context.hpp"

using namespace agent::graph;
using namespace agent::graph::nodes;

namespace {

TEST(ObserverContext, FromStepTwoWithTheStuckLoopStressed) {
  PageObserverResult ok{.page_state = PageState::IN_PROGRESS, .blocker_type = BlockerType::NONE};
  PageObserverResult loop{.page_state = PageState::BLOCKED, .blocker_type = BlockerType::STUCK_LOOP};
  // The same result gives text at step 2 below, so only the step number keeps it silent here.
  EXPECT_EQ(format_observer_context(ok, 1), std::nullopt);
  EXPECT_EQ(format_observer_context(std::nullopt, 5), std::nullopt);
  EXPECT_EQ(format_observer_context(ok, 2), "Observer: page_state=in_progress, blocker=none");
  EXPECT_EQ(format_observer_context(loop, 2),
            "Observer: page_state=blocked, blocker=stuck_loop\nObserver reports STUCK LOOP \u2014 you MUST change "
            "approach.");
}

TEST(DomDiffs, FirstThirtyWithTheDetectedTotal) {
  agent::DOMDiffSnapshot d;
  EXPECT_EQ(format_dom_diffs(std::nullopt), std::nullopt);
  d.total_raw_mutations = 9;
  EXPECT_EQ(format_dom_diffs(d), std::nullopt);  // nothing listed, whatever the count
  // Creates 45 entries, more than the 30 that are listed, with indices #i0 to #i44. Only the first
  // has details, to show that the parentheses disappear without them.
  for (int i = 0; i < 45; ++i) {
    d.mutations.push_back({.mutation_type = "added", .tag_name = "li", .selector_hint = "#i" + std::to_string(i),
                           .details = i == 0 ? "text=Mug" : ""});
  }
  // Deliberately different from the 45 entries: the headline must report this total, not the
  // length of the list.
  d.total_raw_mutations = 120;
  d.overflow = true;
  std::string text = format_dom_diffs(d).value();
  // The text has no final line break, so lines are breaks plus one: headline, "Key changes:", 30
  // entries, a blank line and the closing sentence make 34.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n') + 1, 34);
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "120 DOM mutations detected during idle time (buffer overflow -- some mutations dropped).");
  EXPECT_NE(text.find("\nKey changes:\n  - added: <li> at #i0 (text=Mug)\n  - added: <li> at #i1\n"), std::string::npos);
  // Proves that #i29, the thirtieth entry, is the last one, as the closing sentence follows it
  // directly.
  EXPECT_NE(text.find("#i29\n\nUse this to understand what changed on the page while waiting."), std::string::npos);
  EXPECT_EQ(text.find("#i30"), std::string::npos);
  d.overflow = false;
  // 58 is the length of the expected start: 44 characters and a break, then 12 and a break. It
  // shows that the overflow remark is gone and the full stop remains.
  EXPECT_EQ(format_dom_diffs(d)->substr(0, 58), "120 DOM mutations detected during idle time.\nKey changes:\n");
}

// A ready page without a blocker gives a single line; the busy one adds an indented line for each
// problem.
TEST(PageManagerContext, ReadinessAndBlocker) {
  PMAssessment ready{.page_ready = true, .page_state = PageState::IN_PROGRESS, .blocker = BlockerType::NONE};
  PMAssessment busy{.page_ready = false, .page_state = PageState::BLOCKED, .blocker = BlockerType::CAPTCHA};
  EXPECT_EQ(format_pm_context(ready, 1), std::nullopt);
  EXPECT_EQ(format_pm_context(ready, 2), "Page state: in_progress");
  EXPECT_EQ(format_pm_context(busy, 3),
            "Page state: blocked\n  Page not ready (still loading or transitioning)\n  Blocker detected: captcha");
}

}  // namespace
