#include "frame/core/executor.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <thread>

#include "frame/base/mutex.h"

namespace quarnel::frame {

struct Executor::State {
  State(size_t max, Duration idle) : max_threads(max == 0 ? 1 : max), idle_timeout(idle) {}

  const size_t max_threads;
  const Duration idle_timeout;
  Mutex mu;
  std::condition_variable cv;         // new task or shutdown
  std::condition_variable idle_cv;    // a task finished
  std::condition_variable all_ended;  // the last worker ended
  std::deque<Task> queue ABSL_GUARDED_BY(mu);
  size_t threads ABSL_GUARDED_BY(mu) = 0;  // live workers
  size_t running ABSL_GUARDED_BY(mu) = 0;  // workers in a task
  bool stopping ABSL_GUARDED_BY(mu) = false;
};

Executor::Executor(std::string name, size_t max_threads, Duration idle_timeout)
    : name_(std::move(name)), state_(std::make_shared<State>(max_threads, idle_timeout)) {}

Executor::~Executor() {
  MutexLock lock(state_->mu);
  state_->stopping = true;
  state_->cv.notify_all();
  lock.Wait(state_->all_ended,
            [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(state_->mu) { return state_->threads == 0; });
}

void Executor::Submit(Task task) {
  State& s = *state_;
  bool start = false;
  {
    MutexLock lock(s.mu);
    s.queue.push_back(std::move(task));
    // Another worker while every live one is busy (or already has a task to take).
    if (s.threads < s.max_threads && s.running + s.queue.size() > s.threads) {
      ++s.threads;
      start = true;
    }
  }
  if (start) {
    std::thread worker(Work, state_);
    pthread_setname_np(worker.native_handle(), name_.substr(0, 15).c_str());
    worker.detach();  // ends by itself; destruction waits for the count to reach zero
  } else {
    s.cv.notify_one();
  }
}

void Executor::Work(std::shared_ptr<State> state) {
  State& s = *state;
  MutexLock lock(s.mu);
  for (;;) {
    if (s.queue.empty()) {
      if (s.stopping) break;
      auto wanted = [&s]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(s.mu) {
        return s.stopping || !s.queue.empty();
      };
      // Real time: an idle worker ending is no event a test waits for.
      if (s.idle_timeout == Duration::zero()) {
        lock.Wait(s.cv, wanted);
      } else if (!lock.WaitFor(s.cv, s.idle_timeout, wanted)) {
        break;  // idle for the whole timeout
      }
      continue;
    }
    Task task = std::move(s.queue.front());
    s.queue.pop_front();
    ++s.running;
    lock.Unlock();
    task();
    task = nullptr;  // destroy captures outside the lock
    lock.Lock();
    --s.running;
    if (s.queue.empty() && s.running == 0) s.idle_cv.notify_all();
  }
  if (--s.threads == 0) s.all_ended.notify_all();
}

size_t Executor::Waiting() const {
  MutexLock lock(state_->mu);
  return state_->queue.size();
}

size_t Executor::Running() const {
  MutexLock lock(state_->mu);
  return state_->running;
}

size_t Executor::Threads() const {
  MutexLock lock(state_->mu);
  return state_->threads;
}

void Executor::WaitIdle() const {
  MutexLock lock(state_->mu);
  lock.Wait(state_->idle_cv, [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(state_->mu) {
    return state_->queue.empty() && state_->running == 0;
  });
}

bool Executor::WaitIdleUntil(std::chrono::steady_clock::time_point deadline) const {
  MutexLock lock(state_->mu);
  return lock.WaitUntil(state_->idle_cv, deadline,
                        [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(state_->mu) {
                          return state_->queue.empty() && state_->running == 0;
                        });
}

Executor& Background() {
  // Leaked on purpose: background tasks are never joined and may run during exit.
  static Executor* executor = new Executor("background", 16, std::chrono::seconds(10));
  return *executor;
}

}  // namespace quarnel::frame
