// Delayed and periodic work: one thread running due callbacks in time order.
//
// Callbacks run on the queue's thread and must be short: anything slow (a log write that may
// wait for a disk, an HTTP exchange) is handed to an executor. Due times are read off the
// process clock (clock.h): with a fake clock installed, time stands still until the test
// moves it, and entries that come due then run at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "frame/base/mutex.h"
#include "frame/core/clock.h"

namespace quarnel::frame {

using Task = std::function<void()>;

class TimerQueue {
 public:
  // Names an entry. 0 is never given out.
  using Id = uint64_t;

  TimerQueue();
  // Stops the thread; entries not yet due never run.
  ~TimerQueue();
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  // Runs `fn` once at `when` (process steady time).
  Id At(SteadyTime when, Task fn);
  Id After(Duration delay, Task fn) { return At(SteadyNow() + delay, std::move(fn)); }
  // Runs `fn` every `interval`, the first time one interval from now, until cancelled.
  // A run that ends late moves the next one on: runs never overlap or bunch up.
  Id Every(Duration interval, Task fn);
  // Removes the entry; true when it was still to run (for a periodic entry: it will not run
  // again; a run in progress completes). False for an id already spent or cancelled.
  bool Cancel(Id id);

  // A one-off entry that its owner keeps inside the object it times (a call's deadline):
  // arming and cancelling it cost no allocation. Entries armed in the order of their due
  // times (deadlines of calls under one limit) are queued and taken out in constant time;
  // one armed out of that order is placed by a walk. The owner keeps the entry alive until
  // it has run or Cancel has returned true for it, and arms it at most once.
  class Entry {
   public:
    using Fire = void (*)(void* owner);
    Entry(Fire fire, void* owner) : fire_(fire), owner_(owner) {}
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

   private:
    friend class TimerQueue;
    const Fire fire_;
    void* const owner_;
    // Guarded by the queue's lock.
    SteadyTime due_{};
    Entry* prev_ = nullptr;
    Entry* next_ = nullptr;
    bool queued_ = false;
  };
  // Runs `entry`'s fire(owner) once at `when` (process steady time).
  void Arm(Entry& entry, SteadyTime when);
  // Takes `entry` out; true when it was still to run, false once it has been taken out to
  // run (or was never armed).
  bool Cancel(Entry& entry);

  // Tests: from now on, each callback of any queue that runs for `limit` or longer is
  // reported to `report` with the time it took, on the queue's thread once it has ended.
  // Callbacks must never block (every call deadline of the process waits behind them); this
  // is how tests catch one that does. Times are real ones, whatever clock is installed. An
  // empty `report` turns the check off.
  using SlowReport = std::function<void(Duration took)>;
  static void ReportSlowCallbacks(Duration limit, SlowReport report);

 private:
  friend void internal::ClockChanged();
  void Loop();
  void Wake();

  // An entry's place in due_ is kept in a slot, so that Cancel finds it without a lookup
  // structure of its own. An id is the slot's index and its generation: a slot reused for a
  // later entry does not answer to the id of an earlier one.
  struct Due {
    uint32_t slot;
    Duration interval;  // zero for a one-off entry
    Task fn;
  };
  using DueMap = std::multimap<SteadyTime, Due>;
  struct Slot {
    uint32_t generation = 0;  // 0 while free
    DueMap::iterator entry;   // due_.end() while a periodic entry runs
  };
  Id Insert(SteadyTime when, Duration interval, Task fn);
  void ReleaseLocked(uint32_t slot) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void UnlinkLocked(Entry& entry) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  Mutex mu_;
  std::condition_variable cv_;
  DueMap due_ ABSL_GUARDED_BY(mu_);
  std::vector<Slot> slots_ ABSL_GUARDED_BY(mu_);
  std::vector<uint32_t> free_ ABSL_GUARDED_BY(mu_);  // indexes of free slots
  // The owners' entries, by due time (earliest first).
  Entry* entries_head_ ABSL_GUARDED_BY(mu_) = nullptr;
  Entry* entries_tail_ ABSL_GUARDED_BY(mu_) = nullptr;
  uint32_t generations_ ABSL_GUARDED_BY(mu_) = 0;  // the last generation given out
  bool stopping_ ABSL_GUARDED_BY(mu_) = false;
  // When the timer thread will wake by itself: max() while it waits for an entry or for a
  // fake clock to move, min() while it is awake. An entry due before it needs a
  // notification; a later one (the common case of call deadlines, each cancelled and
  // re-armed) does not.
  SteadyTime sleeping_until_ ABSL_GUARDED_BY(mu_) = SteadyTime::min();
  std::thread thread_;
};

// The process-wide timer queue.
TimerQueue& Timers();

}  // namespace quarnel::frame
