#include "frame/core/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace quarnel::frame {
namespace {

using namespace std::chrono_literals;

TEST(ExecutorTest, RunsEveryAcceptedTaskWithBoundedThreads) {
  Executor pool("test", 3);
  std::atomic<int> done{0}, running{0}, peak{0};
  for (int i = 0; i < 200; ++i) {
    pool.Submit([&] {
      int now = ++running;
      int seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(100us);
      --running;
      ++done;
    });
  }
  pool.WaitIdle();
  EXPECT_EQ(done.load(), 200);
  EXPECT_LE(peak.load(), 3);
}

TEST(ExecutorTest, IdleWorkersEndAndDestructionRunsWhatWasAccepted) {
  std::atomic<int> done{0};
  {
    Executor pool("test", 4, 20ms);
    for (int i = 0; i < 8; ++i) {
      pool.Submit([&] {
        std::this_thread::sleep_for(2ms);
        ++done;
      });
    }
    EXPECT_GE(pool.Threads(), 1u);
    pool.WaitIdle();
    for (int i = 0; i < 200 && pool.Threads() > 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(pool.Threads(), 0u);  // idle workers ended
    for (int i = 0; i < 8; ++i) {
      pool.Submit([&] {
        std::this_thread::sleep_for(1ms);
        ++done;
      });
    }
  }  // destruction waits for the accepted tasks
  EXPECT_EQ(done.load(), 16);
}

// A worker set whose workers are all blocked still serves a new task at once: it grows.
TEST(ExecutorTest, GrowsWhileEveryWorkerIsBusy) {
  Executor pool("test", 64);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < 10; ++i) pool.Submit([released] { released.wait(); });
  std::promise<void> ran;
  pool.Submit([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(2s), std::future_status::ready);
  release.set_value();
  pool.WaitIdle();
}

// The bounded wait reports whether the executor emptied in time; it never waits past the
// deadline for a task that does not end.
TEST(ExecutorTest, WaitIdleUntilTellsWhetherTheWorkEndedInTime) {
  Executor pool("test", 2);
  const auto far = std::chrono::steady_clock::now() + 60s;
  EXPECT_TRUE(pool.WaitIdleUntil(far));  // nothing to wait for

  std::atomic<int> done{0};
  for (int i = 0; i < 20; ++i) pool.Submit([&] { ++done; });
  EXPECT_TRUE(pool.WaitIdleUntil(far));
  EXPECT_EQ(done.load(), 20);

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  pool.Submit([released] { released.wait(); });
  pool.Submit([] {});  // queued behind the blocked task, or on the second worker
  EXPECT_FALSE(pool.WaitIdleUntil(std::chrono::steady_clock::now()));
  EXPECT_GE(pool.Waiting() + pool.Running(), 1u);
  release.set_value();
  EXPECT_TRUE(pool.WaitIdleUntil(far));
}

}  // namespace
}  // namespace quarnel::frame
