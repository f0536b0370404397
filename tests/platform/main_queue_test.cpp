// SPDX-License-Identifier: MIT
#include "platform/main_queue.h"
#include "platform/read_source.h"

#include <glib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/wait.h"

namespace ost {
namespace {

using test::RunLoopUntil;

// Task 1 queues task 3 while it runs, after task 2 was already queued, so the expected order 1, 2,
// 3 shows that tasks run first in, first out, and that a task queued from inside a task goes to
// the back.
TEST(MainQueue, RunsTasksInOrderOnTheLoopAndNeverInsideTheCaller) {
  std::vector<int> order;
  bool insideCaller = false;
  bool returned = false;
  MainQueueAsync([&] {
    order.push_back(1);
    MainQueueAsync([&] {
      // returned is set only after the nested MainQueueAsync call comes back, so this stays false
      // unless the task ran inside that call.
      insideCaller = !returned;
      order.push_back(3);
    });
    returned = true;
  });
  MainQueueAsync([&] { order.push_back(2); });
  // Nothing may run before the loop is run, not even the first task.
  EXPECT_TRUE(order.empty()) << "a task ran inside its caller";
  ASSERT_TRUE(RunLoopUntil([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(insideCaller);

  // From other threads: every task arrives, each thread's tasks in order.
  constexpr int kThreads = 4, kTasks = 500;
  // Tasks run only while this thread runs the loop, which starts after every producer is joined,
  // so seen needs no lock.
  std::vector<std::vector<int>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kTasks; ++i) MainQueueAsync([&, t, i] { seen[t].push_back(i); });
    });
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(RunLoopUntil([&] {
    for (auto& s : seen)
      if (s.size() < kTasks) return false;
    return true;
  }));
  for (auto& s : seen)
    for (int i = 0; i < kTasks; ++i) ASSERT_EQ(s[i], i);
}

TEST(MainQueue, TimersFireOnceOrRepeatAndStopWhenCancelled) {
  int once = 0, every = 0;
  // detach drops the handle but leaves the timer armed, unlike the destroyed timer below.
  Timer::After(std::chrono::milliseconds(20), [&] { ++once; }).detach();
  Timer repeating = Timer::Every(std::chrono::milliseconds(10), [&] { ++every; });
  ASSERT_TRUE(RunLoopUntil([&] { return once == 1 && every >= 3; }));
  repeating.cancel();
  int stoppedAt = every;
  {
    // Going out of scope before its 10 ms are up must keep it from ever firing, so once stays at 1
    // below.
    Timer cancelled = Timer::After(std::chrono::milliseconds(10), [&] { ++once; });
  }  // destroyed before it fired
  // g_get_monotonic_time counts microseconds, so this is 100 ms from now; the loop is run that
  // long and the predicate's result is ignored.
  gint64 until = g_get_monotonic_time() + 100000;
  RunLoopUntil([&] { return g_get_monotonic_time() > until; });
  EXPECT_EQ(once, 1);
  EXPECT_EQ(every, stoppedAt);
}

TEST(ReadSource, EndOfFileLetsTheHandlerCancelOnce) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int calls = 0;
  std::string read_bytes;
  std::unique_ptr<ReadSource> source;
  source = ReadSource::Create(fds[0], [&] {
    ++calls;
    char buffer[8];
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    // read returns 0 only after the write end is closed below; the handler cancels its own source
    // from inside the call.
    if (n == 0) source->cancel();
    if (n > 0) read_bytes.append(buffer, static_cast<size_t>(n));
  });
  ASSERT_EQ(write(fds[1], "abc", 3), 3);
  ASSERT_TRUE(RunLoopUntil([&] { return read_bytes == "abc"; }));
  close(fds[1]);
  ASSERT_TRUE(RunLoopUntil([&] { return source->cancelled(); }));
  // Any handler call in the next 100 ms of loop running would show up as a difference from this
  // count.
  int callsAtEnd = calls;
  gint64 until = g_get_monotonic_time() + 100000;
  RunLoopUntil([&] { return g_get_monotonic_time() > until; });
  EXPECT_EQ(calls, callsAtEnd) << "the handler ran after it was cancelled";
  close(fds[0]);
}

}  // namespace
}  // namespace ost
