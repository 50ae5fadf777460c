#include "frame/core/timer_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarnel::frame {
namespace {

using namespace std::chrono_literals;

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

// Runs an entry due now and waits until it has run: every entry due before it has run too,
// and the timer thread has been through its loop since the test's earlier steps.
void RunDueNow(TimerQueue& timers) {
  std::promise<void> ran;
  timers.At(SteadyNow(), [&] { ran.set_value(); });
  ASSERT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
}

// Re-arming after a cancel (a call deadline) does not wake the timer thread; the entry
// still runs when its time comes.
TEST(TimerQueueTest, EntryAfterACancelledOneStillRuns) {
  TimerQueue timers;
  auto id = timers.After(20ms, [] {});
  RunDueNow(timers);  // the timer thread goes back to sleep until the first entry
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

TEST(TimerQueueTest, EveryStopsWhenCancelled) {
  TimerQueue timers;
  std::atomic<int> ticks{0};
  std::promise<void> two;
  auto id = timers.Every(1ms, [&] {
    if (++ticks == 2) two.set_value();
  });
  ASSERT_EQ(two.get_future().wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(timers.Cancel(id));
  RunDueNow(timers);  // a run in progress at the cancel has ended
  int after = ticks.load();
  // Entries run in time order: a periodic entry still queued would run many times before
  // one due 20 ms from now.
  std::promise<void> later;
  timers.After(20ms, [&] { later.set_value(); });
  ASSERT_EQ(later.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(ticks.load(), after);
  EXPECT_FALSE(timers.Cancel(id));
}

// With a fake clock, time stands still until the test moves it; entries that come due
// then run at once, and a periodic entry runs once for a long jump, not once per interval.
// A callback that blocks its queue is reported with the time it took; quick ones are not.
TEST(TimerQueueTest, ReportsCallbacksThatRunLong) {
  std::mutex mu;
  std::vector<Duration> slow;
  TimerQueue::ReportSlowCallbacks(15ms, [&](Duration took) {
    std::lock_guard lock(mu);
    slow.push_back(took);
  });
  {
    TimerQueue timers;
    std::promise<void> done;
    timers.After(1ms, [] {});
    timers.After(2ms, [] { std::this_thread::sleep_for(40ms); });
    timers.After(3ms, [&] { done.set_value(); });
    done.get_future().wait();
  }
  TimerQueue::ReportSlowCallbacks(0ms, nullptr);
  std::lock_guard lock(mu);
  ASSERT_EQ(slow.size(), 1u);
  EXPECT_GE(slow[0], 40ms);
}

TEST(TimerQueueTest, FollowsAFakeClock) {
  FakeClock clock;
  ScopedClock use(clock);
  TimerQueue timers;
  std::atomic<int> once{0}, every{0};
  timers.After(1h, [&] { ++once; });
  timers.Every(1min, [&] { ++every; });
  RunDueNow(timers);
  EXPECT_EQ(once.load() + every.load(), 0);

  auto wait_for = [](const std::atomic<int>& n, int want) {
    for (int i = 0; i < 400 && n.load() < want; ++i) std::this_thread::sleep_for(5ms);
    return n.load();
  };
  clock.Advance(1min);
  EXPECT_EQ(wait_for(every, 1), 1);
  EXPECT_EQ(once.load(), 0);
  clock.Advance(2h);
  EXPECT_EQ(wait_for(once, 1), 1);
  EXPECT_EQ(wait_for(every, 2), 2);
  RunDueNow(timers);
  EXPECT_EQ(every.load(), 2);
}

}  // namespace
}  // namespace quarnel::frame
