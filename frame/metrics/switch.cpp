/*
 * Holds the process-wide recording flag, which starts off and is only set to true here.
 */
#include "frame/metrics/switch.h"

namespace quarnel::frame::metrics {

namespace internal {
std::atomic<bool> enabled{false};
}  // namespace internal

void Enable() { internal::enabled.store(true, std::memory_order_relaxed); }

}  // namespace quarnel::frame::metrics
