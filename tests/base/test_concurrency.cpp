/*
 * Runs cancellation tokens, deadlines, parallel branches and tasks on real threads against a real
 * clock, checking both how each call ended and how long it took. Work is handed a token and sleeps
 * or polls on it; a fired token makes that call throw, and outcome() turns the exception into a
 * word to compare. elapsed() wraps the same calls, so a 10s sleep that was cut short shows as a
 * small duration. Registrations are kept in locals for as long as their callbacks are wanted,
 * because dropping one withdraws its callback. Counters written by several threads are atomic, and
 * final totals are read after the joins.
 */
#include "base/concurrency.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;
using base::CancelToken;
using base::Cancelled;
using base::TimeoutError;
using Clock = std::chrono::steady_clock;

namespace {

// Generous bound for "promptly": the machines are small and shared.
constexpr auto kPrompt = 200ms;

// Uses the steady clock, so a change of the wall clock cannot distort a bound. If `f` throws, the
// exception passes through and no duration comes back, so callers that expect a throw catch it
// inside `f`.
template <class F>
Clock::duration elapsed(F&& f) {
  auto start = Clock::now();
  f();
  return Clock::now() - start;
}

// Which kind of exception a call let out: "none", "cancelled", "timeout", "other".
template <class F>
std::string outcome(F&& f) {
  try {
    f();
  } catch (const TimeoutError&) {
    return "timeout";
  } catch (const Cancelled&) {
    // Cancelled is not a std::exception, so a handler for that type would let it pass.
    return "cancelled";
  } catch (...) {
    return "other";
  }
  return "none";
}

}  // namespace

// --- parent chains -----------------------------------------------------------

struct ChainCase {
  int depth;           // tokens below the root
  // Must lie in 0..depth: the chain holds depth + 1 tokens and the index is used unchecked.
  int cancel_at;       // index in the chain that is cancelled (0 = root)
};
// GoogleTest finds this by argument-dependent lookup and prints the case in words instead of raw
// bytes.
void PrintTo(const ChainCase& c, std::ostream* os) { *os << "depth " << c.depth << ", cancel at " << c.cancel_at; }

class TokenChain : public ::testing::TestWithParam<ChainCase> {};

// For {4, 2} the chain has tokens 0 to 4: cancelling 2 must fire 2, 3 and 4 with the same reason,
// while 0 and 1 stay unfired with an empty reason.
TEST_P(TokenChain, CancellingOneLevelFiresEverythingBelowAndNothingAbove) {
  const auto [depth, cancel_at] = GetParam();
  std::vector<CancelToken> chain{CancelToken()};
  for (int i = 0; i < depth; ++i) chain.push_back(chain.back().child());
  std::vector<int> calls(chain.size(), 0);
  std::vector<CancelToken::Registration> regs;
  // `i` is captured by value because each callback needs its own index. `calls` already has its
  // full size, so the references into it stay good.
  for (std::size_t i = 0; i < chain.size(); ++i) regs.push_back(chain[i].on_cancel([&calls, i] { ++calls[i]; }));

  chain[cancel_at].cancel("stop here");

  for (std::size_t i = 0; i < chain.size(); ++i) {
    bool below = static_cast<int>(i) >= cancel_at;
    EXPECT_EQ(chain[i].cancelled(), below) << i;
    EXPECT_EQ(calls[i], below ? 1 : 0) << i;
    EXPECT_EQ(chain[i].reason(), below ? "stop here" : "") << i;
    EXPECT_EQ(outcome([&] { chain[i].throw_if_cancelled(); }), below ? "cancelled" : "none") << i;
  }
  // A second cancel changes nothing: the callbacks ran once, the first reason stays.
  chain[0].cancel("again");
  // Starts at cancel_at because the tokens above it were still unfired and have now taken "again"
  // as their first reason. In {4, 2} those are tokens 0 and 1.
  for (std::size_t i = cancel_at; i < chain.size(); ++i) {
    EXPECT_EQ(calls[i], 1);
    EXPECT_EQ(chain[i].reason(), "stop here");
  }
}

// Covers a lone root, both ends of a short chain, a middle and a last token, and a chain of 31
// tokens fired from the top.
INSTANTIATE_TEST_SUITE_P(Chains, TokenChain,
                         ::testing::Values(ChainCase{0, 0}, ChainCase{1, 0}, ChainCase{1, 1},
                                           ChainCase{4, 2}, ChainCase{4, 4}, ChainCase{30, 0}));

TEST(CancelToken, ChildOfAFiredTokenStartsFired) {
  CancelToken root;
  root.cancel("gone");
  // Both tokens are made after the firing, so the state and the reason must be picked up at
  // creation, through two levels; no later cancel delivers them.
  CancelToken child = root.child().child();
  EXPECT_TRUE(child.cancelled());
  EXPECT_EQ(child.reason(), "gone");
  EXPECT_TRUE(child.wait_for(0ms));
}

TEST(CancelToken, CancelledPassesThroughCatchAllOfStandardExceptions) {
  CancelToken t;
  t.cancel();
  // If Cancelled were a std::exception, `f` would return "swallowed" normally and outcome() would
  // report "none".
  auto f = [&] {
    try {
      t.throw_if_cancelled();
    } catch (const std::exception&) {
      return "swallowed";
    }
    return "not thrown";
  };
  EXPECT_EQ(outcome(f), "cancelled");
}

// --- callbacks and their races -----------------------------------------------

TEST(CancelToken, CallbackOnFiredTokenRunsAtOnceOnTheCallersThread) {
  CancelToken t;
  t.cancel();
  // A default id equals no running thread's id, so the comparison also proves that the callback
  // had run by the time on_cancel returned.
  std::thread::id ran_on;
  auto reg = t.on_cancel([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(CancelToken, DroppedRegistrationNeverRuns) {
  CancelToken t;
  int calls = 0;
  { auto reg = t.on_cancel([&] { ++calls; }); }
  // The two callbacks add different amounts, so the sum tells which ran: 10 means only the kept
  // one, 11 would mean both.
  auto kept = t.on_cancel([&] { calls += 10; });
  t.cancel();
  EXPECT_EQ(calls, 10);
}

TEST(CancelToken, ConcurrentCancelsRunEachCallbackExactlyOnce) {
  for (int round = 0; round < 50; ++round) {
    CancelToken t;
    std::atomic<int> calls{0};
    std::vector<CancelToken::Registration> regs;
    for (int i = 0; i < 8; ++i) regs.push_back(t.on_cancel([&] { ++calls; }));
    std::vector<std::thread> threads;
    // Four cancels race for one token. If each ran the callbacks for itself the count would reach
    // 32 instead of 8.
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { t.cancel(); });
    for (auto& th : threads) th.join();
    // Read only after the joins, as the callbacks may run on whichever thread won.
    EXPECT_EQ(calls.load(), 8);
  }
}

TEST(CancelToken, RegisteringWhileCancellingLosesNoCallback) {
  for (int round = 0; round < 50; ++round) {
    CancelToken t;
    std::atomic<int> calls{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> registrars;
    // One inner vector per thread, sized up front and never resized while they run, so the
    // registrars need no lock between them.
    std::vector<std::vector<CancelToken::Registration>> regs(3);
    for (int r = 0; r < 3; ++r) {
      registrars.emplace_back([&, r] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 100; ++i) regs[r].push_back(t.on_cancel([&] { ++calls; }));
      });
    }
    // Releases the registrars just before the cancel, so that registrations fall before, during
    // and after the firing over the 50 rounds.
    go = true;
    t.cancel();
    for (auto& th : registrars) th.join();
    EXPECT_EQ(calls.load(), 300);  // each exactly once: by the firing or at once
  }
}

TEST(CancelToken, DeregisteringWhileTheCallbackRunsWaitsForIt) {
  CancelToken t;
  std::atomic<bool> started{false}, finished{false};
  // The callback uses locals of this test. Code like this relies on reset() not returning while
  // the callback may still touch them.
  auto reg = t.on_cancel([&] {
    started = true;
    std::this_thread::sleep_for(50ms);
    finished = true;
  });
  std::thread firer([&] { t.cancel(); });
  while (!started) std::this_thread::yield();
  // The spin above guarantees that the callback has begun, so this reset must block for the rest
  // of its 50ms; returning early would find `finished` still false.
  reg.reset();
  EXPECT_TRUE(finished.load()) << "the registration went away while its callback still ran";
  firer.join();
}

TEST(CancelToken, CallbackMayDropItsOwnRegistration) {
  CancelToken t;
  // Declared before the callback is made, so that the lambda can capture it by reference. The
  // assignment is complete before the cancel, so the callback sees the real registration.
  CancelToken::Registration reg;
  int calls = 0;
  reg = t.on_cancel([&] {
    ++calls;
    reg.reset();  // must not wait for itself
  });
  t.cancel();
  EXPECT_EQ(calls, 1);
}

TEST(CancelToken, DroppingChildrenWhileTheParentFiresStillFiresTheKeptOnes) {
  for (int round = 0; round < 30; ++round) {
    CancelToken root;
    std::vector<CancelToken> dropped, kept;
    for (int i = 0; i < 100; ++i) dropped.push_back(root.child());
    for (int i = 0; i < 100; ++i) kept.push_back(root.child());
    std::atomic<int> calls{0};
    std::vector<CancelToken::Registration> regs;
    for (auto& k : kept) regs.push_back(k.on_cancel([&] { ++calls; }));
    // Destroys 100 children while the parent is walking them. From here until the join only this
    // thread touches `dropped`.
    std::thread dropper([&] { dropped.clear(); });
    root.cancel();
    dropper.join();
    // Exactly 100: a child that vanishes mid-firing must neither stop the walk nor make a kept
    // child fire twice.
    EXPECT_EQ(calls.load(), 100);
  }
}

// --- deadlines ---------------------------------------------------------------

TEST(CancelToken, DeadlineFiresCallbacksWithoutPolling) {
  CancelToken root;
  CancelToken timed = root.child_with_timeout(60ms);
  CancelToken below = timed.child();
  std::atomic<bool> fired{false};
  // The loop below reads just this flag and never asks the token, so a callback that fires shows
  // that the deadline acts by itself. The 2s cap ends the loop if it does not.
  auto reg = below.on_cancel([&] { fired = true; });
  auto start = Clock::now();
  while (!fired && Clock::now() - start < 2s) std::this_thread::sleep_for(1ms);
  auto took = Clock::now() - start;
  EXPECT_TRUE(fired.load());
  // The lower bound is 50ms and not 60ms because the deadline began to run slightly before `start`
  // was taken.
  EXPECT_GE(took, 50ms);
  EXPECT_LT(took, 60ms + kPrompt);
  // The deadline belongs to the child, so it must not travel up to the root.
  EXPECT_FALSE(root.cancelled());
  EXPECT_TRUE(below.deadline_passed());
  EXPECT_EQ(outcome([&] { below.throw_if_cancelled(); }), "timeout");
  EXPECT_EQ(below.reason(), "deadline exceeded");
}

TEST(CancelToken, TheEarliestDeadlineInTheChainWins) {
  auto now = Clock::now();
  CancelToken root;
  CancelToken early = root.child_with_deadline(now + 1h);
  // A child can tighten the limit but not extend it: asking for 2h under a 1h parent leaves 1h,
  // while 30min under the same parent gives 30min.
  CancelToken later = early.child_with_deadline(now + 2h);
  CancelToken sooner = early.child_with_deadline(now + 30min);
  EXPECT_FALSE(root.deadline().has_value());
  EXPECT_EQ(later.deadline(), now + 1h);
  EXPECT_EQ(sooner.deadline(), now + 30min);
  EXPECT_EQ(sooner.child().deadline(), now + 30min);
  EXPECT_FALSE(later.cancelled());

  CancelToken fast = root.child_with_timeout(30ms);
  // The same rule with real firing: this token asks for an hour but must fire with its parent
  // after about 30ms, and as a timeout.
  CancelToken slow_below = fast.child_with_timeout(1h);
  EXPECT_TRUE(slow_below.wait_for(2s));
  EXPECT_EQ(outcome([&] { slow_below.throw_if_cancelled(); }), "timeout");
}

TEST(CancelToken, ManyShortLivedDeadlinesDoNotDisturbALaterOne) {
  CancelToken root;
  // Each token dies at the end of its statement, leaving up to 1000 deadlines of 10 minutes
  // behind; the 20ms one made afterwards must still fire on time.
  for (int i = 0; i < 1000; ++i) (void)root.child_with_timeout(10min);
  CancelToken t = root.child_with_timeout(20ms);
  EXPECT_TRUE(t.wait_for(2s));
}

TEST(CancelToken, WaitForReportsTimeoutWithoutFiring) {
  CancelToken t;
  // A false result means that the time ran out. Waiting is only an observation, so the token stays
  // unfired afterwards.
  auto took = elapsed([&] { EXPECT_FALSE(t.wait_for(30ms)); });
  EXPECT_GE(took, 30ms);
  EXPECT_FALSE(t.cancelled());
}

// --- sleep_for and with_timeout ------------------------------------------------

TEST(Sleep, EndsPromptlyOnCancelFromAnotherThread) {
  CancelToken t;
  std::thread canceller([&] {
    std::this_thread::sleep_for(30ms);
    t.cancel("user stop");
  });
  std::string what;
  // The bound allows the canceller's 30ms delay plus kPrompt, far below the 10s that an
  // uninterrupted sleep would take.
  auto took = elapsed([&] { what = outcome([&] { base::sleep_for(10s, t); }); });
  canceller.join();
  EXPECT_EQ(what, "cancelled");
  EXPECT_LT(took, 30ms + kPrompt);
}

TEST(Sleep, CompletesWhenNothingFires) {
  CancelToken t;
  auto took = elapsed([&] { EXPECT_EQ(outcome([&] { base::sleep_for(20ms, t); }), "none"); });
  EXPECT_GE(took, 20ms);
}

struct TimeoutCase {
  const char* name;
  Clock::duration limit;
  Clock::duration work;
  bool cancel_parent;
  // One of the words that outcome() returns; "none" also means that the call must yield its value.
  const char* expected;
};
void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }

class WithTimeout : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(WithTimeout, Outcome) {
  const auto& c = GetParam();
  CancelToken parent;
  // Stays without a thread unless the case cancels the parent. Joining such an empty thread would
  // throw, hence the joinable() check below.
  std::thread canceller;
  if (c.cancel_parent) {
    canceller = std::thread([&] {
      std::this_thread::sleep_for(20ms);
      parent.cancel();
    });
  }
  int value = 0;
  auto took = elapsed([&] {
    EXPECT_EQ(outcome([&] {
                value = base::with_timeout(c.limit, parent, [&](const CancelToken& t) {
                  base::sleep_for(c.work, t);
                  return 7;
                });
              }),
              c.expected);
  });
  if (canceller.joinable()) canceller.join();
  // When with_timeout throws, the assignment never happens and `value` keeps its 0.
  EXPECT_EQ(value, std::string(c.expected) == "none" ? 7 : 0);
  // Whichever of limit and work is shorter sets the bound: 201ms for FastWork, 240ms for SlowWork.
  EXPECT_LT(took, std::min(c.limit, c.work) + kPrompt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WithTimeout,
    ::testing::Values(TimeoutCase{"FastWork", 5s, 1ms, false, "none"},
                      TimeoutCase{"SlowWork", 40ms, 10s, false, "timeout"},
                      TimeoutCase{"ParentCancelled", 5s, 10s, true, "cancelled"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WithTimeout, CatchAllInsideDoesNotHideTheTimeoutOfAnInnerSleep) {
  CancelToken parent;
  // The inner call's TimeoutError derives from std::exception; code that
  // swallows it and then waits again must still be stopped by the token.
  auto what = outcome([&] {
    base::with_timeout(30ms, parent, [](const CancelToken& t) {
      try {
        base::sleep_for(10s, t);
      } catch (const std::exception&) {
      }
      // The token stays fired after the first exception was swallowed, so it throws again here.
      t.throw_if_cancelled();
    });
  });
  EXPECT_EQ(what, "timeout");
}

// --- run_parallel --------------------------------------------------------------

TEST(RunParallel, AFailureCancelsTheOthersWaitsForThemAndIsRethrown) {
  CancelToken parent;
  std::atomic<int> ended{0};
  std::vector<std::function<void(const CancelToken&)>> branches;
  for (int i = 0; i < 3; ++i) {
    branches.push_back([&](const CancelToken& t) {
      try {
        base::sleep_for(10s, t);
      } catch (...) {
        std::this_thread::sleep_for(20ms);  // clean-up that run_parallel must wait for
        ++ended;
        throw;
      }
    });
  }
  // The failing branch throws after 20ms, the sleepers wake and take another 20ms to clean up,
  // which is where the 40ms in the time bound comes from.
  branches.push_back([](const CancelToken&) {
    std::this_thread::sleep_for(20ms);
    throw std::runtime_error("branch broke");
  });
  std::string message;
  auto took = elapsed([&] {
    try {
      base::run_parallel(parent, std::move(branches));
    } catch (const std::runtime_error& e) {
      message = e.what();
    }
  });
  // The other three branches end with Cancelled, yet the caller must get the failure that started
  // it all.
  EXPECT_EQ(message, "branch broke");
  EXPECT_EQ(ended.load(), 3);
  EXPECT_LT(took, kPrompt + 40ms);
  EXPECT_FALSE(parent.cancelled());
}

TEST(RunParallel, AllBranchesRunConcurrentlyAndFinish) {
  std::atomic<int> arrived{0};
  std::vector<std::function<void(const CancelToken&)>> branches(4, [&](const CancelToken& t) {
    ++arrived;
    // Each waits for all the others: only concurrent branches get past this.
    while (arrived < 4) {
      t.throw_if_cancelled();
      std::this_thread::yield();
    }
  });
  // The 5s deadline keeps a failure from hanging: if the branches ran one after another, the first
  // would spin until the deadline and the outcome would be "timeout".
  auto what = outcome([&] { base::run_parallel(CancelToken().child_with_timeout(5s), std::move(branches)); });
  EXPECT_EQ(what, "none");
  EXPECT_EQ(arrived.load(), 4);
}

// `n` branches that only finish once `all` branches have arrived.
std::vector<std::function<void(const CancelToken&)>> meeting(int n, std::atomic<int>& arrived, int all = 0) {
  if (all == 0) all = n;
  // `arrived` is held by reference and must outlive the branches; a caller's local is enough
  // because run_parallel returns only when they have ended. `all` is a parameter, so it is copied.
  return std::vector<std::function<void(const CancelToken&)>>(n, [&arrived, all](const CancelToken& t) {
    ++arrived;
    while (arrived < all) {
      t.throw_if_cancelled();
      std::this_thread::yield();
    }
  });
}

TEST(RunParallel, EveryRoundGetsAThreadPerBranchWhateverRanBefore) {
  // Threads of earlier rounds are reused, and a round wider than the kept
  // threads still runs all its branches at once.
  for (int n : {2, 12, 3, 30, 2}) {
    std::atomic<int> arrived{0};
    auto what = outcome([&] { base::run_parallel(CancelToken().child_with_timeout(5s), meeting(n, arrived)); });
    EXPECT_EQ(what, "none") << n;
    EXPECT_EQ(arrived.load(), n);
  }
}

TEST(RunParallel, NestedBranchesAllRunAtOnce) {
  // Three branches, each with three branches of its own; all nine meet, so
  // no inner branch may wait for a thread another group holds.
  std::atomic<int> arrived{0};
  // Passing 9 as `all` makes every inner branch wait for those of the other groups too, not just
  // for its own two siblings.
  std::vector<std::function<void(const CancelToken&)>> groups(
      3, [&](const CancelToken& t) { base::run_parallel(t, meeting(3, arrived, 9)); });
  auto what = outcome([&] { base::run_parallel(CancelToken().child_with_timeout(5s), std::move(groups)); });
  EXPECT_EQ(what, "none");
  EXPECT_EQ(arrived.load(), 9);
}

TEST(RunParallel, ParentCancelStopsAllBranches) {
  CancelToken parent;
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    parent.cancel();
  });
  std::vector<std::function<void(const CancelToken&)>> branches(
      3, [](const CancelToken& t) { base::sleep_for(10s, t); });
  std::string what;
  auto took = elapsed([&] { what = outcome([&] { base::run_parallel(parent, std::move(branches)); }); });
  canceller.join();
  EXPECT_EQ(what, "cancelled");
  EXPECT_LT(took, kPrompt + 20ms);
}

// --- Task ----------------------------------------------------------------------

TEST(Task, GetReturnsTheResultOrRethrows) {
  CancelToken root;
  auto ok = base::spawn(root, [](const CancelToken&) { return std::string("label"); });
  EXPECT_EQ(ok.get(), "label");
  EXPECT_TRUE(ok.done());

  auto bad = base::spawn<int>(root, [](const CancelToken&) -> int { throw std::invalid_argument("no"); });
  EXPECT_THROW(bad.get(), std::invalid_argument);
  // The stored failure is not used up by the first get().
  EXPECT_THROW(bad.get(), std::invalid_argument);  // awaiting again gives the same failure
}

TEST(Task, CancelEndsAWaitingTask) {
  CancelToken root;
  auto task = base::spawn(root, [](const CancelToken& t) { base::sleep_for(10s, t); });
  // False means still running; the wait itself neither cancels the task nor marks it done.
  EXPECT_FALSE(task.wait_for(20ms));
  EXPECT_FALSE(task.done());
  task.cancel("not needed");
  std::string reason;
  auto took = elapsed([&] {
    try {
      task.get();
    } catch (const Cancelled& c) {
      reason = c.reason();
    }
  });
  EXPECT_EQ(reason, "not needed");
  EXPECT_LT(took, kPrompt);
  // Cancelling a task fires its own token only, not the one it was spawned from.
  EXPECT_FALSE(root.cancelled());
}

TEST(Task, ParentCancelReachesTheTask) {
  CancelToken root;
  auto task = base::spawn(root, [](const CancelToken& t) { base::sleep_for(10s, t); return 1; });
  root.cancel();
  EXPECT_EQ(outcome([&] { task.get(); }), "cancelled");
}

TEST(Task, DroppingARunningTaskCancelsAndJoinsIt) {
  // Lives outside the timed lambda because the task's body writes it while the task is being
  // dropped.
  std::atomic<bool> ended{false};
  auto took = elapsed([&] {
    auto task = base::spawn(CancelToken(), [&](const CancelToken& t) {
      try {
        base::sleep_for(10s, t);
      } catch (...) {
        ended = true;
        throw;
      }
    });
    // Gives the task time to enter its sleep. The task is then destroyed as the lambda ends, so
    // the measured time includes the join.
    std::this_thread::sleep_for(10ms);
  });
  EXPECT_TRUE(ended.load());
  EXPECT_LT(took, kPrompt);
}

TEST(Task, MovesKeepTheTaskAlive) {
  std::vector<base::Task<int>> tasks;
  // The growing vector moves tasks that may already be running; each result must still arrive, and
  // the squares add up to 30.
  for (int i = 0; i < 5; ++i) tasks.push_back(base::spawn(CancelToken(), [i](const CancelToken&) { return i * i; }));
  int sum = 0;
  for (auto& t : tasks) sum += t.get();
  EXPECT_EQ(sum, 0 + 1 + 4 + 9 + 16);
}
