// The Jaeger exporter: finished spans in the Jaeger Thrift model, sent to an agent or a
// collector.
//
// The endpoint is a URL. With the scheme "udp" the spans go to the Jaeger agent at its host
// and port (localhost and 6831 when left out) as one-way emitBatch calls in the Thrift
// compact protocol, one UDP datagram each: a batch that would not fit in kMaxPacketSize
// bytes is split over several datagrams, and a span too large for a datagram of its own is
// dropped and reported. With http or https it is the collector URL, to which each batch is
// POSTed as a Thrift binary-protocol Batch ("application/x-thrift"), credentials in the URL
// as basic authorisation. Other schemes are refused.
//
// Mapping: the 128-bit trace id as traceIdHigh/traceIdLow and the span ids as big-endian
// signed 64-bit numbers (parentSpanId 0 for a root); flags 1 (sampled); times in
// microseconds; attributes as typed tags, then "span.kind" (not for internal spans), the
// scope ("otel.scope.name", "otel.library.name" and their versions when set), the status
// ("otel.status_code" OK/ERROR, "otel.status_description" when not empty, "error" true on an
// error) and non-zero dropped counts; events as logs whose fields are the event's attributes
// and "event" with its name (an attribute named "event" wins). The process is the resource's
// service.name, with its other attributes as tags.
#pragma once

#include <memory>
#include <string>

#include "platform/otel/sdk/exporter.h"

namespace otel::exporter::jaeger {

// The largest datagram sent to an agent: the size Jaeger agents are set up to read.
inline constexpr size_t kMaxPacketSize = 65000;

struct JaegerExporterOptions {
  std::string endpoint;  // udp://host:port for an agent, else the collector URL
  size_t max_packet_size = kMaxPacketSize;
};

// Null with `error` set when the endpoint is not a URL, has a scheme other than udp, http
// and https, or the agent's address cannot be resolved. The error never shows the
// endpoint's user information.
std::unique_ptr<sdk::trace::SpanExporter> NewJaegerExporter(const JaegerExporterOptions& options,
                                                            std::string* error);

}  // namespace otel::exporter::jaeger
