// Background work: named sets of worker threads for tasks that block or take long.
//
// This is the one way the process starts background work (with the timer queue of
// timer_queue.h for delayed and periodic work). Blocking work (database statements, HTTP
// exchanges, file compression) is submitted to an `Executor`.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "frame/core/clock.h"

namespace quarnel::frame {

using Task = std::function<void()>;

// A worker set sharing one FIFO queue. It starts a worker whenever a task arrives while
// every worker is busy, up to `max_threads`; past that bound tasks wait in the queue, which
// has no bound: an accepted task is never dropped. A worker idle for `idle_timeout` ends,
// so a burst leaves no threads behind (zero keeps every worker started).
class Executor {
 public:
  Executor(std::string name, size_t max_threads, Duration idle_timeout = Duration::zero());
  // Stops accepting tasks, runs every task already accepted, and joins the workers. The
  // owner guarantees that nobody submits concurrently with or after destruction: executors
  // are owned by what submits to them, or live for the whole process.
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  void Submit(Task task);

  const std::string& name() const { return name_; }
  // Tasks waiting, tasks running and live workers (gauges and tests).
  size_t Waiting() const;
  size_t Running() const;
  size_t Threads() const;
  // Blocks until the queue is empty and no task runs.
  void WaitIdle() const;
  // As WaitIdle, but gives up at `deadline` (real time: the bound of a process's drain is
  // real time). True when the executor was idle before the deadline.
  bool WaitIdleUntil(std::chrono::steady_clock::time_point deadline) const;

 private:
  // Shared with the workers, so that a worker finishing its last step never touches freed
  // memory after the destructor has seen the worker count reach zero.
  struct State;
  static void Work(std::shared_ptr<State> state);

  const std::string name_;
  const std::shared_ptr<State> state_;
};

// Process-wide executor for detached background work of the frame (log flushes and
// rotations, reports): up to 16 threads, idle ones ending after 10 s.
Executor& Background();

}  // namespace quarnel::frame
