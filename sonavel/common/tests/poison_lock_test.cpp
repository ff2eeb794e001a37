#include "sonavel/common/poison_lock.h"

#include <gtest/gtest.h>

#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sonavel {
namespace {

struct Counter {
  int value = 0;
};

void fail_while_holding(PoisonableLock<Counter>& lock) {
  try {
    auto guard = lock.lock();
    guard->value = 99;  // half-done update that must never be seen
    throw std::runtime_error("update failed");
  } catch (const std::runtime_error&) {
  }
}

TEST(PoisonableLockTest, HoldersSeeEarlierUpdatesUntilAFailurePoisonsForGood) {
  PoisonableLock<Counter> lock;
  {
    auto guard = lock.lock();
    ASSERT_EQ(guard.status(), LockStatus::kAcquired);
    guard->value = 7;
  }
  EXPECT_EQ(lock.lock()->value, 7);
  EXPECT_TRUE(lock.with([](Counter& c) { c.value += 1; }));
  EXPECT_EQ(lock.lock()->value, 8);
  EXPECT_FALSE(lock.is_poisoned());

  fail_while_holding(lock);

  EXPECT_TRUE(lock.is_poisoned());
  // Every later way in reports the poisoning, however often it is tried.
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(lock.lock().status(), LockStatus::kPoisoned);
    EXPECT_EQ(lock.try_lock().status(), LockStatus::kPoisoned);
    bool ran = false;
    EXPECT_FALSE(lock.with([&](Counter&) { ran = true; }));
    EXPECT_FALSE(ran);
  }
}

TEST(PoisonableLockTest, ExceptionInsideWithPoisonsAndPropagates) {
  PoisonableLock<Counter> lock;
  EXPECT_THROW(lock.with([](Counter&) { throw std::logic_error("broken"); }), std::logic_error);
  EXPECT_TRUE(lock.is_poisoned());
  // The lock itself was released: a poisoned answer comes back at once.
  EXPECT_EQ(lock.try_lock().status(), LockStatus::kPoisoned);
}

// A guard taken and released normally while another exception unwinds the
// stack (here: inside a destructor) did not fail, so it must not poison.
TEST(PoisonableLockTest, GuardUsedDuringUnrelatedUnwindingDoesNotPoison) {
  PoisonableLock<Counter> lock;
  struct TouchOnDestruction {
    PoisonableLock<Counter>& lock;
    ~TouchOnDestruction() {
      auto guard = lock.lock();
      guard->value = 1;
    }
  };
  try {
    TouchOnDestruction touch{lock};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(lock.is_poisoned());
  EXPECT_EQ(lock.lock()->value, 1);
}

TEST(PoisonableLockTest, MovedGuardKeepsTheLockAndReleasesItOnce) {
  PoisonableLock<Counter> lock;
  {
    auto first = lock.lock();
    LockGuard<Counter> second(std::move(first));
    second->value = 3;
  }
  auto again = lock.try_lock();
  ASSERT_TRUE(again.acquired());
  EXPECT_EQ(again->value, 3);
}

TEST(PoisonableLockTest, TryLockReportsBusyWhileAnotherThreadHoldsIt) {
  struct Case {
    std::string name;
    bool poison_first;
    LockStatus expected_while_held;
    LockStatus expected_after;
  };
  const std::vector<Case> cases = {
      {"healthy", false, LockStatus::kBusy, LockStatus::kAcquired},
      {"poisoned", true, LockStatus::kPoisoned, LockStatus::kPoisoned},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PoisonableLock<Counter> lock;
    if (c.poison_first) {
      fail_while_holding(lock);
    }
    std::latch held(1);
    std::latch release(1);
    std::thread holder([&] {
      auto guard = lock.lock();
      held.count_down();
      release.wait();
    });
    held.wait();
    EXPECT_EQ(lock.try_lock().status(), c.expected_while_held);
    release.count_down();
    holder.join();
    EXPECT_EQ(lock.try_lock().status(), c.expected_after);
  }
}

}  // namespace
}  // namespace sonavel
