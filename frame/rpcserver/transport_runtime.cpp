/*
 * Switches off Abseil's mutex deadlock detection process-wide.
 */
#include "frame/rpcserver/transport_runtime.h"

#include <absl/synchronization/mutex.h>

namespace quarnel::frame::rpc {

// kIgnore stops the tracking itself; kReport would keep its cost.
void TuneTransportRuntime() { absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore); }

}  // namespace quarnel::frame::rpc
