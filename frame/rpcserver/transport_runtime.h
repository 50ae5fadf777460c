// Process-wide settings of the gRPC runtime that the server starts with.
#pragma once

namespace quarnel::frame::rpc {

// The distribution's build of the runtime's mutex library checks every lock acquisition for
// lock-order cycles (a debugging aid that records each mutex in a global graph). Serving never
// needs it, and it costs a few percent of every call, so the server turns it off. Idempotent.
void TuneTransportRuntime();

}  // namespace quarnel::frame::rpc
