#include "frame/rpcserver/codec.h"

#include <fmt/format.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/support/proto_buffer_reader.h>
#include <grpcpp/support/proto_buffer_writer.h>

#include <chrono>
#include <optional>

#include "frame/base/text.h"

namespace quarnel::frame::rpc {
namespace {

// Small requests arrive in one slice (or none, when empty) and are parsed in place; only a
// request spread over several slices goes through a stream over a copy of the buffer.
bool Parse(const grpc::ByteBuffer& bytes, size_t size, chain::Message* msg) {
  if (size == 0) return msg->ParseFromArray(nullptr, 0);
  grpc::Slice slice;
  if (bytes.TrySingleSlice(&slice).ok()) {
    return msg->ParseFromArray(slice.begin(), static_cast<int>(slice.size()));
  }
  grpc::ByteBuffer copy(bytes);  // the reader needs a mutable buffer; slices are shared
  grpc::ProtoBufferReader reader(&copy);
  return msg->ParseFromZeroCopyStream(&reader);
}

}  // namespace

Error DecodeRequest(const grpc::ByteBuffer& bytes, chain::Message* msg) {
  if (!bytes.Valid()) {
    // The peer half-closed without sending the request message.
    return Error::Plain("EOF");
  }
  size_t size = bytes.Length();
  if (size > kMaxReceiveMessageSize) {
    return Error::Status(Code::kResourceExhausted,
                         fmt::format("grpc: received message larger than max ({} vs. {})", size,
                                     kMaxReceiveMessageSize));
  }
  if (!Parse(bytes, size, msg)) {
    return Error::Status(
        Code::kInternal,
        "grpc: error unmarshalling request: proto: cannot parse invalid wire-format data");
  }
  return {};
}

Error EncodeReply(const chain::Message& msg, grpc::ByteBuffer* out) {
  bool own = false;
  grpc::Status status = grpc::SerializationTraits<chain::Message>::Serialize(msg, out, &own);
  if (!status.ok()) {
    return Error::Status(Code::kInternal,
                         "grpc: error while marshaling: " + status.error_message());
  }
  return {};
}

grpc::Status ToStatus(const Error& err) {
  if (err.ok()) return grpc::Status::OK;
  if (err.Is(Error::Kind::kPanic)) {
    return grpc::Status(grpc::StatusCode::INTERNAL, "panic: " + err.text());
  }
  return grpc::Status(static_cast<grpc::StatusCode>(err.code()), err.text());
}

std::string PeerAddress(std::string_view peer) {
  for (std::string_view scheme : {"ipv4:", "ipv6:", "unix:"}) {
    if (peer.starts_with(scheme)) {
      peer.remove_prefix(scheme.size());
      break;
    }
  }
  // The transport writes its peer as a URI: brackets (and a zone's "%") are escaped.
  if (peer.find('%') != std::string_view::npos) {
    if (std::optional<std::string> decoded = PercentDecode(peer)) return *std::move(decoded);
  }
  return std::string(peer);
}

CallOrigin OriginOf(const grpc::ServerContextBase& ctx) {
  CallOrigin origin;
  origin.peer = PeerAddress(ctx.peer());
  const auto& md = ctx.client_metadata();
  origin.metadata.reserve(md.size());
  for (const auto& [k, v] : md) {
    origin.metadata.emplace_back(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
  }
  auto deadline = ctx.deadline();
  if (deadline != std::chrono::system_clock::time_point::max()) {
    auto left = deadline - std::chrono::system_clock::now();
    origin.deadline = SteadyNow() + std::chrono::duration_cast<Duration>(left);
  }
  return origin;
}

}  // namespace quarnel::frame::rpc
