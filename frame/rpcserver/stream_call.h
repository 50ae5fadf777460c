// Streaming calls on the transport: a reactor per call that presents the call to the
// frame as a `ServerStream` and runs the method's stream chain on it.
#pragma once

#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/server_callback.h>

#include "frame/chain/handler.h"

namespace quarnel::frame::rpc {

// Client and server both stream (reflection).
grpc::ServerBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer>* NewBidiStreamCall(
    grpc::CallbackServerContext* ctx, const chain::StreamHandler& chain);

// One request, a stream of replies (health Watch). The request is the stream's only read.
grpc::ServerWriteReactor<grpc::ByteBuffer>* NewServerStreamCall(grpc::CallbackServerContext* ctx,
                                                                const grpc::ByteBuffer* request,
                                                                const chain::StreamHandler& chain);

}  // namespace quarnel::frame::rpc
