#include "frame/core/executor.h"

#include <pthread.h>

namespace quarnel::frame {

Executor::Executor(std::string name, size_t threads)
    : name_(std::move(name)), max_threads_(threads == 0 ? 1 : threads) {}

Executor::~Executor() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (auto& t : threads) t.join();
}

void Executor::Submit(Task task) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(task));
    // Start another worker while every started one is busy.
    if (threads_.size() < max_threads_ && running_ + queue_.size() > threads_.size()) {
      threads_.emplace_back([this] { Work(); });
      pthread_setname_np(threads_.back().native_handle(), name_.substr(0, 15).c_str());
    }
  }
  cv_.notify_one();
}

void Executor::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping and drained
    Task task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    task();
    task = nullptr;  // destroy captures outside the lock
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_cv_.notify_all();
  }
}

size_t Executor::Pending() const {
  std::lock_guard lock(mu_);
  return queue_.size() + running_;
}

Executor::Load Executor::CurrentLoad() const {
  std::lock_guard lock(mu_);
  return {queue_.size(), running_};
}

void Executor::WaitIdle() const {
  std::unique_lock lock(mu_);
  idle_cv_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

Executor& Background() {
  // Leaked on purpose: background tasks are never joined and may run during exit.
  static Executor* executor = new Executor("background", 16);
  return *executor;
}

TimerQueue::TimerQueue() : thread_([this] { Loop(); }) {
  pthread_setname_np(thread_.native_handle(), "timers");
}

TimerQueue::~TimerQueue() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

TimerQueue::Id TimerQueue::At(std::chrono::steady_clock::time_point when, Task fn) {
  Id id;
  bool sooner;  // due before the timer thread wakes by itself
  {
    std::lock_guard lock(mu_);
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
    slot.entry = due_.emplace(when, Due{index, std::move(fn)});
    id = static_cast<Id>(slot.generation) << 32 | index;
    sooner = when < sleeping_until_;
  }
  if (sooner) cv_.notify_one();
  return id;
}

void TimerQueue::Every(Duration interval, Task fn) {
  // Each run schedules the next one; the pending entry keeps the chain alive.
  struct Periodic {
    TimerQueue* queue;
    Duration interval;
    Task fn;
    static void Arm(const std::shared_ptr<Periodic>& self) {
      self->queue->After(self->interval, [self] {
        self->fn();
        Arm(self);
      });
    }
  };
  Periodic::Arm(std::make_shared<Periodic>(Periodic{this, interval, std::move(fn)}));
}

bool TimerQueue::Cancel(Id id) {
  const auto index = static_cast<uint32_t>(id);
  const auto generation = static_cast<uint32_t>(id >> 32);
  std::lock_guard lock(mu_);
  if (generation == 0 || index >= slots_.size() || slots_[index].generation != generation) {
    return false;  // never given out, already run or already cancelled
  }
  due_.erase(slots_[index].entry);
  ReleaseLocked(index);
  return true;
}

void TimerQueue::ReleaseLocked(uint32_t slot) {
  slots_[slot].generation = 0;
  free_.push_back(slot);
}

void TimerQueue::Loop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (due_.empty()) {
      sleeping_until_ = std::chrono::steady_clock::time_point::max();
      cv_.wait(lock);
      sleeping_until_ = std::chrono::steady_clock::time_point::min();
      continue;
    }
    auto first = due_.begin();
    if (first->first > std::chrono::steady_clock::now()) {
      // A copy: the entry may be cancelled, and its node freed, while the lock is released.
      const auto wake = first->first;
      sleeping_until_ = wake;
      cv_.wait_until(lock, wake);
      sleeping_until_ = std::chrono::steady_clock::time_point::min();
      continue;
    }
    Task fn = std::move(first->second.fn);
    ReleaseLocked(first->second.slot);
    due_.erase(first);
    lock.unlock();
    fn();
    fn = nullptr;
    lock.lock();
  }
}

TimerQueue& Timers() {
  static TimerQueue* timers = new TimerQueue();  // leaked: runs until the process ends
  return *timers;
}

}  // namespace quarnel::frame
