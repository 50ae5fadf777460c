// The metrics switch: one process-wide flag, off until the metrics agent starts or the
// development server attaches its metrics route, and never turned off again. While it is
// off every update of the RPC metrics is discarded at the cost of one atomic read.
#pragma once

#include <atomic>

namespace quarnel::frame::metrics {

namespace internal {
extern std::atomic<bool> enabled;
}  // namespace internal

// True once metrics are recorded. Relaxed: the flag guards no other data, and an update
// that races the switching on may go either way.
inline bool Enabled() { return internal::enabled.load(std::memory_order_relaxed); }

// Turns recording on for the rest of the process.
void Enable();

}  // namespace quarnel::frame::metrics
