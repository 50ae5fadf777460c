#include "frame/core/timer_queue.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "frame/base/no_destructor.h"

namespace quarnel::frame {
namespace {

// Every live queue, so that a moved or swapped clock can wake them all.
struct Registry {
  Mutex mu;
  std::vector<TimerQueue*> queues ABSL_GUARDED_BY(mu);
};

Registry& Queues() {
  static NoDestructor<Registry> registry;
  return registry.get();
}

// The slow-callback check of tests; `on` spares the timer threads the lock and the clock
// reads while it is off.
struct SlowCheck {
  std::atomic<bool> on{false};
  Mutex mu;
  Duration limit ABSL_GUARDED_BY(mu){};
  TimerQueue::SlowReport report ABSL_GUARDED_BY(mu);
};

SlowCheck& Slow() {
  static NoDestructor<SlowCheck> check;
  return check.get();
}

// Runs `fn`, timing it by the real clock when the check is on: a fake clock stands still
// while a callback blocks.
template <typename Fn>
void RunTimed(const Fn& fn) {
  SlowCheck& check = Slow();
  if (!check.on.load(std::memory_order_acquire)) return fn();
  const auto start = std::chrono::steady_clock::now();
  fn();
  const Duration took = std::chrono::steady_clock::now() - start;
  MutexLock lock(check.mu);
  if (check.report && took >= check.limit) check.report(took);
}

}  // namespace

void TimerQueue::ReportSlowCallbacks(Duration limit, SlowReport report) {
  SlowCheck& check = Slow();
  MutexLock lock(check.mu);
  check.limit = limit;
  check.on.store(static_cast<bool>(report), std::memory_order_release);
  check.report = std::move(report);
}

void internal::ClockChanged() {
  Registry& r = Queues();
  MutexLock lock(r.mu);
  for (TimerQueue* q : r.queues) q->Wake();
}

TimerQueue::TimerQueue() {
  {
    Registry& r = Queues();
    MutexLock lock(r.mu);
    r.queues.push_back(this);
  }
  thread_ = std::thread([this] { Loop(); });
  pthread_setname_np(thread_.native_handle(), "timers");
}

TimerQueue::~TimerQueue() {
  {
    Registry& r = Queues();
    MutexLock lock(r.mu);
    std::erase(r.queues, this);
  }
  {
    MutexLock lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void TimerQueue::Wake() {
  // Taking the lock orders this wake-up after the loop's last look at the clock, so it
  // cannot be lost between that look and the wait.
  { MutexLock lock(mu_); }
  cv_.notify_all();
}

TimerQueue::Id TimerQueue::At(SteadyTime when, Task fn) {
  return Insert(when, Duration::zero(), std::move(fn));
}

TimerQueue::Id TimerQueue::Every(Duration interval, Task fn) {
  return Insert(SteadyNow() + interval, std::max(interval, Duration(1)), std::move(fn));
}

TimerQueue::Id TimerQueue::Insert(SteadyTime when, Duration interval, Task fn) {
  Id id;
  bool sooner;  // due before the timer thread wakes by itself
  {
    MutexLock lock(mu_);
    uint32_t index;
    if (free_.empty()) {
      index = static_cast<uint32_t>(slots_.size());
      slots_.emplace_back();
    } else {
      index = free_.back();
      free_.pop_back();
    }
    if (++generations_ == 0) generations_ = 1;  // 0 marks a free slot
    Slot& slot = slots_[index];
    slot.generation = generations_;
    slot.entry = due_.emplace(when, Due{index, interval, std::move(fn)});
    id = static_cast<Id>(slot.generation) << 32 | index;
    sooner = when < sleeping_until_;
  }
  if (sooner) cv_.notify_one();
  return id;
}

bool TimerQueue::Cancel(Id id) {
  const auto index = static_cast<uint32_t>(id);
  const auto generation = static_cast<uint32_t>(id >> 32);
  MutexLock lock(mu_);
  if (generation == 0 || index >= slots_.size() || slots_[index].generation != generation) {
    return false;  // never given out, already run or already cancelled
  }
  if (slots_[index].entry != due_.end()) due_.erase(slots_[index].entry);
  ReleaseLocked(index);
  return true;
}

void TimerQueue::Arm(Entry& entry, SteadyTime when) {
  bool sooner;
  {
    MutexLock lock(mu_);
    entry.due_ = when;
    entry.queued_ = true;
    // From the tail back to the first entry not later: at once for entries armed in order.
    Entry* before = entries_tail_;
    while (before != nullptr && before->due_ > when) before = before->prev_;
    entry.prev_ = before;
    entry.next_ = before ? before->next_ : entries_head_;
    (entry.next_ ? entry.next_->prev_ : entries_tail_) = &entry;
    (before ? before->next_ : entries_head_) = &entry;
    sooner = when < sleeping_until_;
  }
  if (sooner) cv_.notify_one();
}

bool TimerQueue::Cancel(Entry& entry) {
  MutexLock lock(mu_);
  if (!entry.queued_) return false;
  UnlinkLocked(entry);
  return true;
}

void TimerQueue::UnlinkLocked(Entry& entry) {
  (entry.prev_ ? entry.prev_->next_ : entries_head_) = entry.next_;
  (entry.next_ ? entry.next_->prev_ : entries_tail_) = entry.prev_;
  entry.prev_ = entry.next_ = nullptr;
  entry.queued_ = false;
}

void TimerQueue::ReleaseLocked(uint32_t slot) {
  slots_[slot].generation = 0;
  free_.push_back(slot);
}

void TimerQueue::Loop() {
  MutexLock lock(mu_);
  while (!stopping_) {
    const Clock& clock = CurrentClock();
    const SteadyTime now = clock.SteadyNow();
    // The owners' entries first when both are due: either order would do.
    if (entries_head_ != nullptr && entries_head_->due_ <= now &&
        (due_.empty() || entries_head_->due_ <= due_.begin()->first)) {
      Entry& entry = *entries_head_;
      UnlinkLocked(entry);
      const Entry::Fire fire = entry.fire_;
      void* const owner = entry.owner_;
      lock.Unlock();
      // Once out of the queue the entry is its owner's again: only the owner's pointer is
      // used from here on.
      RunTimed([fire, owner] { fire(owner); });
      lock.Lock();
      continue;
    }
    if (due_.empty() || due_.begin()->first > now) {
      // A copy: the entry may be cancelled, and its node freed, while the lock is released.
      SteadyTime wake = due_.empty() ? SteadyTime::max() : due_.begin()->first;
      if (entries_head_ != nullptr) wake = std::min(wake, entries_head_->due_);
      if (clock.Real() && wake != SteadyTime::max()) {
        sleeping_until_ = wake;
        lock.WaitUntil(cv_, wake);
      } else {
        // Nothing due, or a fake clock: only a new entry or a clock change wakes us.
        sleeping_until_ = SteadyTime::max();
        lock.Wait(cv_);
      }
      sleeping_until_ = SteadyTime::min();
      continue;
    }
    auto first = due_.begin();
    const SteadyTime due = first->first;
    const uint32_t slot = first->second.slot;
    const Duration interval = first->second.interval;
    Task fn = std::move(first->second.fn);
    due_.erase(first);
    const uint32_t generation = slots_[slot].generation;
    if (interval == Duration::zero()) {
      ReleaseLocked(slot);
    } else {
      slots_[slot].entry = due_.end();  // running: Cancel finds nothing to erase
    }
    lock.Unlock();
    RunTimed(fn);
    lock.Lock();
    if (interval != Duration::zero() && slots_[slot].generation == generation) {
      // Still wanted: the next run one interval after this one was due, or one interval
      // from now when this one ended past that.
      const SteadyTime after = CurrentClock().SteadyNow();
      SteadyTime next = due + interval;
      if (next <= after) next = after + interval;
      slots_[slot].entry = due_.emplace(next, Due{slot, interval, std::move(fn)});
    } else {
      lock.Unlock();
      fn = nullptr;  // destroy captures outside the lock
      lock.Lock();
    }
  }
}

TimerQueue& Timers() {
  static TimerQueue* timers = new TimerQueue();  // leaked: runs until the process ends
  return *timers;
}

}  // namespace quarnel::frame
