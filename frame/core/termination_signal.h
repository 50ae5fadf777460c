// SIGTERM, the routine stop that service managers and rolling deploys send, turned into a
// call on a thread of the process; and the end of the process by that same signal once the
// process has finished what it acknowledged.
//
// Only SIGTERM is handled. SIGINT (Ctrl+C) and every other signal keep their default
// action: the process ends at once.
#pragma once

#include <cstdint>
#include <functional>

namespace quarnel::frame {

// While a watch is alive, SIGTERM calls its `on_term` on the frame's signal thread (once per
// signal received) instead of ending the process. With no watch alive SIGTERM ends the
// process at once, as its default action does. The first watch installs the handler; it
// stays installed. Destruction waits for a running `on_term` of this watch to return.
class TerminationWatch {
 public:
  explicit TerminationWatch(std::function<void()> on_term);
  ~TerminationWatch();
  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;

 private:
  uint64_t id_;
};

// Restores SIGTERM's default action and raises it: the process ends as one killed by
// SIGTERM, which is how its manager expects it to end. No exit handlers run.
[[noreturn]] void EndByTerminationSignal();

}  // namespace quarnel::frame
