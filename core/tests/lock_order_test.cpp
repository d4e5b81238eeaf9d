/*
 * Checks the rule for taking one ranked lock while another is held, first as a plain lookup of
 * rank pairs and then at run time. The run-time tests nest guards on real ranked mutexes inside
 * short blocks. After each block they compare a running fault count, or the ranks handed to a
 * fault reporter. Both of them skip themselves when kChecked is false.
 */
#include "brelvano/core/lock_order.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>

#include "brelvano/core/session.hpp"

namespace brelvano::core {
namespace {

TEST(LockOrder, ThePairTableHoldsTheFourNestingsAndNoOther) {
  EXPECT_TRUE(nesting_allowed(LockRank::runtime, LockRank::session));
  EXPECT_TRUE(nesting_allowed(LockRank::session, LockRank::session_view));
  EXPECT_TRUE(nesting_allowed(LockRank::session, LockRank::tool_state));
  EXPECT_TRUE(nesting_allowed(LockRank::session, LockRank::preview));
  // The loops run over the ranks from 0 to member, so a rank declared after member would go
  // uncounted. With the four pairs above shown to be allowed, a total of 4 rules out a fifth.
  int allowed = 0;
  for (int outer = 0; outer <= static_cast<int>(LockRank::member); ++outer) {
    for (int inner = 0; inner <= static_cast<int>(LockRank::member); ++inner) {
      allowed += nesting_allowed(static_cast<LockRank>(outer), static_cast<LockRank>(inner)) ? 1 : 0;
    }
  }
  EXPECT_EQ(allowed, 4);
}

struct Locks {
  RankedMutex<LockRank::runtime> runtime;
  RankedMutex<LockRank::session> session;
  RankedMutex<LockRank::tool_state> tool;
  RankedMutex<LockRank::preview> preview;
  RankedSharedMutex<LockRank::settings> settings;
  // Two mutexes share the member rank so that a test can nest one member inside another.
  RankedMutex<LockRank::member> frames;
  RankedMutex<LockRank::member> saved_frames;
};

TEST(LockOrder, TheFourPairsAndTheirChainPassAndEachWrongNestingCountsAFault) {
  if (!lock_order::kChecked) GTEST_SKIP() << "checked in debug builds only";
  Locks locks;
  Session model;
  // Later checks count from this value, so faults recorded earlier in the process do not matter.
  const auto before = lock_order::faults();
  {
    const std::scoped_lock outer(locks.runtime);
    const std::scoped_lock inner(locks.session);
  }
  {
    const std::scoped_lock outer(locks.session);
    // Locks has no mutex of the view's rank; the view locks the model's own.
    const LockedSessionView view(model);
  }
  {
    const std::scoped_lock outer(locks.session);
    const std::scoped_lock inner(locks.tool);
  }
  {
    const std::scoped_lock outer(locks.session);
    const std::scoped_lock inner(locks.preview);
  }
  {
    const std::scoped_lock a(locks.runtime);
    const std::scoped_lock b(locks.session);
    const Session copy = model;  // a snapshot takes the view lock inside the session's
  }
  { const std::shared_lock alone(locks.settings); }
  { const std::scoped_lock alone(locks.frames); }
  EXPECT_EQ(lock_order::faults(), before) << "the pairs, a chain of them, and one lock at a time";

  {
    const std::scoped_lock outer(locks.session);
    const std::shared_lock inner(locks.settings);
  }
  EXPECT_EQ(lock_order::faults(), before + 1) << "settings under the session";
  {
    const std::scoped_lock outer(locks.session);
    const std::scoped_lock inner(locks.runtime);
  }
  EXPECT_EQ(lock_order::faults(), before + 2) << "the runtime under the session";
  {
    const std::scoped_lock outer(locks.frames);
    const std::scoped_lock inner(locks.saved_frames);
  }
  EXPECT_EQ(lock_order::faults(), before + 3) << "a member under a member";
  {
    const std::shared_lock outer(locks.settings);
    const std::scoped_lock inner(locks.session);
  }
  EXPECT_EQ(lock_order::faults(), before + 4) << "settings are released before the session is taken";
  {
    // Runtime then session is an allowed chain, so the third lock adds one fault, not one for each
    // lock already held.
    const std::scoped_lock a(locks.runtime);
    const std::scoped_lock b(locks.session);
    const std::scoped_lock c(locks.frames);
  }
  EXPECT_EQ(lock_order::faults(), before + 5) << "only the pairs' inner ranks inside the session";
  { const std::scoped_lock again(locks.frames); }
  EXPECT_EQ(lock_order::faults(), before + 5) << "released locks are forgotten";
}

// The reporter lambda captures nothing and passes its arguments out through these two globals.
// Both start at member, a rank the test does not use, so a reporter that is never called fails the
// checks.
LockRank g_taken = LockRank::member;
LockRank g_held = LockRank::member;

TEST(LockOrder, AFaultIsReportedWithTheRankTakenAndTheRankHeld) {
  if (!lock_order::kChecked) GTEST_SKIP() << "checked in debug builds only";
  lock_order::set_fault_reporter([](LockRank taken, LockRank held) {
    g_taken = taken;
    g_held = held;
  });
  Locks locks;
  {
    const std::scoped_lock outer(locks.tool);
    const std::scoped_lock inner(locks.session);
  }
  // Removed before the checks, so that the reporter does not stay installed for later tests.
  lock_order::set_fault_reporter(nullptr);
  EXPECT_EQ(g_taken, LockRank::session);
  EXPECT_EQ(g_held, LockRank::tool_state);
}

}  // namespace
}  // namespace brelvano::core
