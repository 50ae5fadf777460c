// The diagnostics that the transport and the message library write themselves, routed into
// the log facility instead of their own lines on standard error.
#pragma once

namespace quarnel::frame::rpc {

// From the first call on: the gRPC runtime's errors become error lines; the protobuf
// library's errors (such as a request's string field that is not valid UTF-8, which any
// peer can send) become throttled error lines (log::ThrottledError); everything else of
// either is dropped. Idempotent.
void RouteLibraryDiagnostics();

}  // namespace quarnel::frame::rpc
