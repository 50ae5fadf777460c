/*
 * Opens a span for a served call, then writes message events and the final outcome to it.
 * Tracing::Current reads the process-wide propagator and tracer provider once; StartServerSpan
 * works from that snapshot, so a Tracing already made keeps the ones it took. Metadata flows
 * through MayCarry and Extract into the parent and baggage, and the identity of the started span
 * flows back into a derived call context.
 */
#include "frame/trace/server_span.h"

#include <google/protobuf/io/coded_stream.h>

#include <algorithm>

#include "frame/base/host_port.h"
#include "frame/trace/propagation.h"

namespace quarnel::frame::trace {
namespace {

SpanContext ToFrameSpan(const otel::trace::SpanContext& from) {
  SpanContext to;
  to.trace_id = from.trace_id().Bytes();
  to.span_id = from.span_id().Bytes();
  to.flags = from.trace_flags().flags();
  to.remote = from.IsRemote();
  to.trace_state = from.trace_state().ToHeader();
  return to;
}

Baggage ToFrameBaggage(const otel::baggage::Baggage& from) {
  Baggage to;
  to.reserve(from.Entries().size());
  for (const auto& e : from.Entries()) to.push_back({e.key, e.value, e.metadata});
  return to;
}

// The span's attributes, from its name and the peer's address; their count.
size_t ServerAttributes(std::string_view name, std::string_view peer_address,
                        otel::common::KeyValue (&attributes)[5]) {
  // The array of five is exactly enough: one system entry, up to two from the name and up to two
  // from the peer. A further attribute needs a larger array here and in StartServerSpan.
  size_t n = 0;
  attributes[n++] = {"rpc.system", std::string_view("grpc")};
  // Only the first slash splits, so "a/b/c" gives service "a" and method "b/c", while "x/" gives a
  // service and no method.
  if (size_t slash = name.find('/'); slash != std::string_view::npos) {
    std::string_view service = name.substr(0, slash);
    std::string_view method = name.substr(slash + 1);
    if (!service.empty()) attributes[n++] = {"rpc.service", service};
    if (!method.empty()) attributes[n++] = {"rpc.method", method};
  }
  if (auto peer = SplitHostPort(peer_address)) {
    attributes[n++] = {"net.peer.ip",
                       peer->host.empty() ? std::string_view("127.0.0.1") : peer->host};
    attributes[n++] = {"net.peer.port", peer->port};
  }
  return n;
}

}  // namespace

Tracing Tracing::Current() {
  InstallPropagator();
  auto propagator = otel::context::propagation::GlobalTextMapPropagator::GetGlobalPropagator();
  // Read before the return statement, whose first initializer moves the propagator away.
  std::vector<std::string> fields = propagator->Fields();
  return {std::move(propagator),
          otel::trace::Provider::GetTracerProvider()->GetTracer(kInstrumentationScope),
          std::move(fields)};
}

// The comparison is exact, so it counts on lower-case metadata keys. One matching key is enough;
// whether its value is valid is left to Extract.
bool Tracing::MayCarry(const Metadata& metadata) const {
  for (const auto& [key, value] : metadata) {
    for (const std::string& field : fields) {
      if (key == field) return true;
    }
  }
  return false;
}

// The result is a view into full_method and must not outlive it. For "//x/y" the first other
// character is at 2, giving "x/y"; a name of slashes alone gives an empty view.
std::string_view SpanName(std::string_view full_method) {
  size_t start = full_method.find_first_not_of('/');
  return start == std::string_view::npos ? std::string_view() : full_method.substr(start);
}

ServerSpan StartServerSpan(const Tracing& tracing, const ContextPtr& ctx,
                           std::string_view full_method) {
  // Most calls come without trace headers: then there is nothing to extract.
  otel::context::Context extracted;
  if (tracing.MayCarry(ctx->metadata())) extracted = Extract(*tracing.propagator, ctx->metadata());

  std::string_view name = SpanName(full_method);
  otel::common::KeyValue attributes[5];
  size_t n = 0;
  // Attributes only for a span that may record them.
  if (tracing.tracer->Enabled()) n = ServerAttributes(name, ctx->peer(), attributes);
  std::shared_ptr<otel::trace::Span> span = tracing.tracer->StartSpan(
      name, otel::trace::Attributes(attributes, n),
      {.kind = otel::trace::SpanKind::kServer, .parent = extracted.span_context()});

  // Each step derives from the previous context, so adding the span keeps the baggage. With no
  // baggage and an invalid span context the caller's own pointer is returned.
  ContextPtr traced = ctx;
  if (extracted.baggage())
    traced = Context::WithBaggage(traced, ToFrameBaggage(*extracted.baggage()));
  if (span->GetContext().IsValid())
    traced = Context::WithSpan(traced, ToFrameSpan(span->GetContext()));
  return {std::move(span), std::move(traced)};
}

void AddMessageEvent(otel::trace::Span& span, MessageType type, int64_t id, size_t size) {
  span.AddEvent(
      "message",
      {{"message.type", std::string_view(type == MessageType::kReceived ? "RECEIVED" : "SENT")},
       {"message.id", id},
       {"message.uncompressed_size", static_cast<int64_t>(size)}});
}

bool IsStatus(const Error& err) {
  return err.Is(Error::Kind::kStatus) || err.Is(Error::Kind::kCanceled) ||
         err.Is(Error::Kind::kDeadlineExceeded);
}

void RecordOutcome(otel::trace::Span& span, const Error& err) {
  if (err.ok()) {
    span.SetAttribute("rpc.grpc.status_code", int64_t{0});
    return;
  }
  span.SetStatus(otel::trace::StatusCode::kError, err.text());
  // A plain error has a code too, kUnknown, but fails this test, so its span shows an error
  // without a status code.
  if (IsStatus(err)) {
    span.SetAttribute("rpc.grpc.status_code", static_cast<int64_t>(err.code()));
  }
}

size_t EncodedStatusSize(Code code, std::string_view message) {
  using google::protobuf::io::CodedOutputStream;
  size_t size = 0;
  // field 1, code (int32: a negative one would take ten bytes; codes are 0 to 16)
  if (code != Code::kOk) size += 1 + CodedOutputStream::VarintSize32(static_cast<uint32_t>(code));
  // field 2, message
  if (!message.empty()) {
    // The 1 is the tag byte. A varint holds seven bits per byte, so a length up to 127 takes one
    // byte and 200 takes two: 1 + 2 + 200 = 203.
    size +=
        1 + CodedOutputStream::VarintSize32(static_cast<uint32_t>(message.size())) + message.size();
  }
  return size;
}

}  // namespace quarnel::frame::trace
