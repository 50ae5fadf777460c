// The drain of a process asked to stop: once the server has stopped taking calls, every
// part of the process that holds acknowledged work finishes it, all within one deadline.
//
// A part that queues work beyond the reply gives the RPC server a step at start (the service
// waits for its executors there); the server runs its steps after its graceful stop. The
// frame knows nothing of what a step waits for.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "frame/base/mutex.h"

namespace quarnel::frame {

// Real time: the bound of a drain is set by whoever stops the process, not by the clock
// that tests replace.
using DrainDeadline = std::chrono::steady_clock::time_point;

// Finishes its part's pending work by `deadline` at the latest and returns what it left
// undone, in words for the log ("" when nothing is left).
using DrainStep = std::function<std::string(DrainDeadline deadline)>;

// An ordered list of drain steps. Thread-safe.
class DrainSteps {
 public:
  void Add(DrainStep step);
  // Runs every step in the order of registration, each with `deadline` (a step reached
  // after it still runs, to report what is left); the non-empty texts of what was left.
  std::vector<std::string> Run(DrainDeadline deadline) const;

 private:
  mutable Mutex mu_;
  std::vector<DrainStep> steps_ ABSL_GUARDED_BY(mu_);
};

}  // namespace quarnel::frame
