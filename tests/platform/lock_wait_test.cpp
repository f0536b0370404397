// SPDX-License-Identifier: MIT
// LockExclusive: how a wait for a lock another holder keeps ends. Real
// descriptors on a file in a temporary folder; each open file description
// holds or waits for the lock on its own, as separate processes do.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace ost::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

ScopedFd OpenLock(const TempDir& dir) { return ScopedFd(open(dir.file("lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)); }

// A waiter that came while the lock was held gets it when the holder lets go,
// before a process that only tries now and then (as the other companions'
// recordings do) comes by 10 ms later. A waiter that slept between its own
// tries (up to 16 ms) lost about every other round.
TEST(LockWait, TheWaiterGetsTheLockWhenTheHolderLetsGo) {
  TempDir dir;
  ScopedFd holder = OpenLock(dir), other = OpenLock(dir);
  ASSERT_TRUE(holder.valid() && other.valid());
  constexpr int kRounds = 12;
  int won = 0;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_EQ(flock(holder.get(), LOCK_EX), 0);
    std::atomic<bool> got{false}, done{false};
    std::thread waiter([&] {
      ScopedFd fd = OpenLock(dir);
      got = LockExclusive(fd.get(), 5000ms);
      while (!done) std::this_thread::sleep_for(1ms);
    });
    // The waiter has waited a while, a little longer every round.
    std::this_thread::sleep_for(30ms + 3ms * round);
    ASSERT_EQ(flock(holder.get(), LOCK_UN), 0);
    std::this_thread::sleep_for(10ms);
    if (flock(other.get(), LOCK_EX | LOCK_NB) == 0) {
      flock(other.get(), LOCK_UN);
    } else {
      ++won;
    }
    done = true;
    waiter.join();
    EXPECT_TRUE(got) << "round " << round << ": the waiter never got the lock";
  }
  // One round lost to a machine too busy to run the waiter in 10 ms is
  // tolerated.
  EXPECT_GE(won, kRounds - 1) << "the waiter got the lock first in " << won << " of " << kRounds << " rounds";
}

// The wait ends at its bound, and leaves no signal behind that would cut
// short a later wait of the same thread.
TEST(LockWait, EndsAtItsBoundAndLeavesNothingBehind) {
  TempDir dir;
  ScopedFd holder = OpenLock(dir), fd = OpenLock(dir);
  ASSERT_EQ(flock(holder.get(), LOCK_EX), 0);
  const auto start = Clock::now();
  EXPECT_FALSE(LockExclusive(fd.get(), 300ms));
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 1000ms);
  EXPECT_EQ(poll(nullptr, 0, 200), 0) << "a later wait was interrupted";
  ASSERT_EQ(flock(holder.get(), LOCK_UN), 0);
  EXPECT_TRUE(LockExclusive(fd.get(), 300ms));
}

// Another thread gives the wait up: a wait under way ends at once, and a
// later one takes the lock only if it is free.
TEST(LockWait, GivenUpFromAnotherThreadEndsAtOnce) {
  TempDir dir;
  ScopedFd holder = OpenLock(dir), fd = OpenLock(dir);
  ASSERT_EQ(flock(holder.get(), LOCK_EX), 0);
  std::atomic<bool> giveUp{false};
  std::atomic<Clock::time_point> gaveUpAt{};
  std::thread other([&] {
    std::this_thread::sleep_for(200ms);
    gaveUpAt = Clock::now();
    giveUp = true;
  });
  EXPECT_FALSE(LockExclusive(fd.get(), 10000ms, &giveUp));
  const auto ended = Clock::now();
  other.join();
  EXPECT_LT(ended - gaveUpAt.load(), 300ms);

  const auto start = Clock::now();
  EXPECT_FALSE(LockExclusive(fd.get(), 10000ms, &giveUp));
  EXPECT_LT(Clock::now() - start, 100ms) << "a wait began after it was given up";
  ASSERT_EQ(flock(holder.get(), LOCK_UN), 0);
  EXPECT_TRUE(LockExclusive(fd.get(), 10000ms, &giveUp)) << "a free lock is taken all the same";
}

}  // namespace
}  // namespace ost::test
