// Which failed calls never reached a server, and may therefore be sent again elsewhere
// without the risk of running twice.
#pragma once

#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

namespace quarnel::bench {

// True for a call that failed before any byte of it reached a server: 14 UNAVAILABLE with
// no answer from a server, because no connection to the instance could be made (refused,
// or the instance's port closed after it stopped). A call refused by GOAWAY or REFUSED_STREAM
// before the server processed it is sent again by gRPC's own transparent retry, which the
// instances' channels leave on; on a stopped instance that retry ends as this same
// failure. A call whose connection broke after it was sent, or that a server answered with
// 14 itself, is not one: it may have run. `ctx` is the finished call's.
bool NeverReachedAServer(const grpc::Status& status, const grpc::ClientContext& ctx);

}  // namespace quarnel::bench
