// Conversions between the frame's values and the transport's: message bytes, statuses and
// the call origin (peer, metadata, deadline).
#pragma once

#include <grpcpp/server_context.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/status.h>

#include <string>
#include <string_view>

#include "frame/chain/handler.h"
#include "frame/core/context.h"
#include "frame/core/error.h"

namespace quarnel::frame::rpc {

// The largest request the server accepts: 4 MiB.
inline constexpr size_t kMaxReceiveMessageSize = 4 * 1024 * 1024;

// Decodes `bytes` into `msg`. Over-limit and undecodable requests give the statuses that
// peers expect: 8 "grpc: received message larger than max (%d vs. %d)" and
// 13 "grpc: error unmarshalling request: %v".
Error DecodeRequest(const grpc::ByteBuffer& bytes, chain::Message* msg);
// Encodes a reply; a failure is 13 "grpc: error while marshaling: %v".
Error EncodeReply(const chain::Message& msg, grpc::ByteBuffer* out);

// The status a peer receives for `err`.
grpc::Status ToStatus(const Error& err);

// The transport's peer text as "host:port": "ipv4:127.0.0.1:5000" → "127.0.0.1:5000",
// "ipv6:%5B::1%5D:5000" → "[::1]:5000" (percent escapes decoded; a text that does not decode
// is kept as it is).
std::string PeerAddress(std::string_view transport_peer);
CallOrigin OriginOf(const grpc::ServerContextBase& ctx);

}  // namespace quarnel::frame::rpc
