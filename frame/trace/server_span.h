// The server span of a served call: what the tracing links share.
//
// A span is named after the full method without its leading slashes
// ("pb.QuarnelCenter/SearchTv"), is of kind server, and starts with the attributes, in this
// order: "rpc.system" "grpc"; "rpc.service" and "rpc.method", the parts of the name before
// and after its first slash (each when not empty; both left out when the name has no
// slash); "net.peer.ip" and "net.peer.port", the host and port of the peer's address, the
// host "127.0.0.1" when empty (both left out when the address has no host:port form). Its
// parent is the caller's span context from the metadata, when valid; the call's context
// carries the new span's identity (and the caller's baggage) so that the call's log lines
// show its "trace" and "span".
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/core/context.h"
#include "frame/core/error.h"
#include "platform/otel/api/text_map_propagator.h"
#include "platform/otel/api/tracer.h"

namespace quarnel::frame::trace {

// The instrumentation scope of the server spans: the serving framework.
inline constexpr std::string_view kInstrumentationScope = "quarnel";

// The propagator and tracer a link uses, taken from the process-wide ones when the link is
// made (the chains are built after the service setup has started the tracing agent).
struct Tracing {
  std::shared_ptr<const otel::context::propagation::TextMapPropagator> propagator;
  std::shared_ptr<otel::trace::Tracer> tracer;
  std::vector<std::string> fields;  // the metadata keys the propagator reads

  static Tracing Current();
  // False when none of the propagator's keys is in `metadata`: nothing to extract.
  bool MayCarry(const Metadata& metadata) const;
};

struct ServerSpan {
  std::shared_ptr<otel::trace::Span> span;
  ContextPtr ctx;  // the call's context, carrying the span
};

// Extracts the caller's trace context from `ctx`'s metadata and starts the call's span.
// With the no-op provider (tracing disabled or not set up) the span is the caller's span
// context, so the call keeps the caller's identity and gains none.
ServerSpan StartServerSpan(const Tracing& tracing, const ContextPtr& ctx,
                           std::string_view full_method);

std::string_view SpanName(std::string_view full_method);

enum class MessageType { kReceived, kSent };
// A "message" event: "message.type", "message.id", "message.uncompressed_size".
void AddMessageEvent(otel::trace::Span& span, MessageType type, int64_t id, size_t size);

// How an error reaches the peer, for the span: a status (with a code the peer sees) or a
// failure that is not one. The context's own errors count as statuses, since the peer
// receives them as 1 CANCELLED and 4 DEADLINE_EXCEEDED.
bool IsStatus(const Error& err);

// Records the outcome: success sets "rpc.grpc.status_code" 0; a status sets the span's
// status to error with its message and "rpc.grpc.status_code" to its code; any other error
// sets the span's status to error with its text.
void RecordOutcome(otel::trace::Span& span, const Error& err);

// The protocol-buffer size of google.rpc.Status{code, message} (no details): what a status
// sends instead of a reply.
size_t EncodedStatusSize(Code code, std::string_view message);

}  // namespace quarnel::frame::trace
