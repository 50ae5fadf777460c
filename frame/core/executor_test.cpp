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

TEST(TimerQueueTest, RunsInTimeOrderAndCancels) {
  TimerQueue timers;
  std::promise<std::string> order;
  std::string seen;
  std::mutex mu;
  auto add = [&](char c) {
    std::lock_guard lock(mu);
    seen += c;
    if (seen.size() == 2) order.set_value(seen);
  };
  timers.After(30ms, [&] { add('b'); });
  auto id = timers.After(10ms, [&] { add('x'); });
  timers.After(5ms, [&] { add('a'); });
  EXPECT_TRUE(timers.Cancel(id));
  EXPECT_EQ(order.get_future().get(), "ab");
  EXPECT_FALSE(timers.Cancel(id));
}

// Re-arming after a cancel (a call deadline) does not wake the timer thread; the entry
// still runs when its time comes.
TEST(TimerQueueTest, EntryAfterACancelledOneStillRuns) {
  TimerQueue timers;
  auto id = timers.After(20ms, [] {});
  std::this_thread::sleep_for(5ms);  // the timer thread now sleeps until the first entry
  EXPECT_TRUE(timers.Cancel(id));
  std::promise<void> ran;
  timers.After(40ms, [&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(2s), std::future_status::ready);
}

// The id of an entry that has run no longer cancels anything, even when a later entry has
// taken its place in the queue.
TEST(TimerQueueTest, SpentIdsCancelNothing) {
  TimerQueue timers;
  std::promise<void> ran;
  auto spent = timers.After(1ms, [&] { ran.set_value(); });
  ran.get_future().wait();
  auto later = timers.After(1h, [] {});
  EXPECT_FALSE(timers.Cancel(spent));
  EXPECT_FALSE(timers.Cancel(0));
  EXPECT_TRUE(timers.Cancel(later));
  EXPECT_FALSE(timers.Cancel(later));
}

TEST(TimerQueueTest, EveryRepeats) {
  TimerQueue timers;
  std::atomic<int> ticks{0};
  std::promise<void> three;
  timers.Every(2ms, [&] {
    if (++ticks == 3) three.set_value();
  });
  EXPECT_EQ(three.get_future().wait_for(2s), std::future_status::ready);
}

}  // namespace
}  // namespace quarnel::frame
