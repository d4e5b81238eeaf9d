/*
 * Takes ranked locks one at a time and nested, and reads a running fault counter after each step
 * to learn which nestings are recorded. The counter is compared with a value read at the start and
 * never reset, so the expected difference grows from 0 to 3 and the steps must keep their order.
 */
#include "brelvano/app/lock_order.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>

namespace brelvano::app {
namespace {

TEST(LockOrder, OnlyTheSessionInsideTheRuntimeIsAllowed) {
  if (!lock_order::kChecked) GTEST_SKIP() << "checked in debug builds only";
  RankedMutex<LockRank::runtime> runtime;
  RankedMutex<LockRank::session> session;
  RankedSharedMutex<LockRank::settings> settings;
  RankedMutex<LockRank::member> frames;

  const auto before = lock_order::faults();
  {
    const std::scoped_lock outer(runtime);
    const std::scoped_lock inner(session);
  }
  { const std::shared_lock alone(settings); }
  { const std::scoped_lock alone(frames); }
  EXPECT_EQ(lock_order::faults(), before) << "one at a time, and the allowed pair";

  {
    const std::scoped_lock outer(session);
    const std::scoped_lock inner(runtime);
  }
  EXPECT_EQ(lock_order::faults(), before + 1) << "never the runtime inside the session";
  {
    const std::shared_lock outer(settings);
    const std::scoped_lock inner(session);
  }
  EXPECT_EQ(lock_order::faults(), before + 2) << "settings are released before the session is taken";
  {
    // Runtime then session added nothing when taken alone above, so the one new fault comes from
    // taking frames on top of them.
    const std::scoped_lock a(runtime);
    const std::scoped_lock b(session);
    const std::scoped_lock c(frames);
  }
  EXPECT_EQ(lock_order::faults(), before + 3);
  { const std::scoped_lock again(frames); }
  EXPECT_EQ(lock_order::faults(), before + 3) << "released locks are forgotten";
}

}  // namespace
}  // namespace brelvano::app
