// The tracing links, first in both chains: every call served while they are in place gets a
// server span (server_span.h), sampled or not, and runs under a context that carries it.
//
// Unary: a received "message" event (id 1, the request's encoded size) at the start; at the
// end, on success "rpc.grpc.status_code" 0 and a sent event with the reply's size; on a
// status error the span's status, the code and a sent event with the size of the encoded
// status itself; on any other error the span's status alone. The outcome passes unchanged.
//
// Stream: the stream handed on reports the traced context. Each message read successfully
// adds a received event and each message written (also when the write fails) a sent
// event, numbered from 1 over the stream (reads and writes share the count), with the
// message's encoded size. When the handler finishes: success, a status error or another
// error, as for unary calls but without a sent event.
//
// The links take the process-wide propagator and tracer when they are made: make them after
// the tracing agent has started.
#pragma once

#include "frame/chain/handler.h"

namespace quarnel::frame::trace {

chain::UnaryInterceptor UnaryTracingInterceptor();
chain::StreamInterceptor StreamTracingInterceptor();

}  // namespace quarnel::frame::trace
