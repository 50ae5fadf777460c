// Background work: a pool of worker threads for short tasks and one timer thread.
//
// This is the one way the process starts background work. Blocking work (database
// statements, HTTP exchanges, file compression) is submitted to an `Executor`; periodic and
// delayed work is scheduled on the `Timers()`, whose callbacks must be short and hand
// anything slow to an executor.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame/core/clock.h"

namespace quarnel::frame {

using Task = std::function<void()>;

// A fixed number of worker threads (started on first use) sharing one FIFO queue. The
// queue has no bound: an accepted task is never dropped while the process lives. Worker
// threads are detached at process exit, like every background task of the process.
class Executor {
 public:
  Executor(std::string name, size_t threads);
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  void Submit(Task task);

  // Tasks waiting plus tasks running (for tests and benchmarks).
  size_t Pending() const;
  // The two parts of Pending, read together (for the metrics of the work behind a pool).
  struct Load {
    size_t waiting = 0;
    size_t running = 0;
  };
  Load CurrentLoad() const;
  // Blocks until the queue is empty and no task runs (tests only).
  void WaitIdle() const;

 private:
  void Work();

  const std::string name_;
  const size_t max_threads_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;       // new task or shutdown
  mutable std::condition_variable idle_cv_;  // a task finished
  std::deque<Task> queue_;                   // guarded by mu_
  std::vector<std::thread> threads_;         // guarded by mu_
  size_t running_ = 0;                       // guarded by mu_
  bool stopping_ = false;                    // guarded by mu_
};

// Process-wide executor for detached background work (fire-and-forget tasks).
Executor& Background();

// One thread running due callbacks in time order.
class TimerQueue {
 public:
  using Id = uint64_t;

  TimerQueue();
  ~TimerQueue();
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  // Runs `fn` on the timer thread at `when` (real steady time). Returns an id for Cancel.
  Id At(std::chrono::steady_clock::time_point when, Task fn);
  Id After(Duration delay, Task fn) {
    return At(std::chrono::steady_clock::now() + delay, std::move(fn));
  }
  // Runs `fn` every `interval`, the first time one interval from now, until the process ends.
  void Every(Duration interval, Task fn);
  // True when the callback was removed before it ran.
  bool Cancel(Id id);

 private:
  void Loop();

  // An entry's place in due_ is kept in a slot, so that Cancel finds it without a lookup
  // structure of its own. An id is the slot's index and its use count: a slot reused for
  // a later entry does not answer to the id of an earlier one.
  struct Due {
    uint32_t slot;
    Task fn;
  };
  using DueMap = std::multimap<std::chrono::steady_clock::time_point, Due>;
  struct Slot {
    uint32_t generation = 0;  // 0 while free
    DueMap::iterator entry;
  };
  void ReleaseLocked(uint32_t slot);

  std::mutex mu_;
  std::condition_variable cv_;
  DueMap due_;                  // guarded by mu_
  std::vector<Slot> slots_;     // guarded by mu_
  std::vector<uint32_t> free_;  // guarded by mu_: indexes of free slots
  uint32_t generations_ = 0;    // guarded by mu_: the last generation given out
  bool stopping_ = false;       // guarded by mu_
  // When the timer thread will wake by itself: max() while it waits for the first entry,
  // min() while it is awake. An entry due before it needs a notification; a later one (the
  // common case of call deadlines, each cancelled and re-armed) does not.
  std::chrono::steady_clock::time_point sleeping_until_ =
      std::chrono::steady_clock::time_point::min();  // guarded by mu_
  std::thread thread_;
};

// Process-wide timer queue.
TimerQueue& Timers();

}  // namespace quarnel::frame
