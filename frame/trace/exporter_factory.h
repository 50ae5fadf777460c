// The exporter a Telemetry group asks for, by Batcher:
//   "jaeger"    Endpoint as a URL: udp://host:port is a Jaeger agent, an http or https URL
//               the collector URL, used as it is; other schemes are refused;
//   "zipkin"    Endpoint is the Zipkin collector URL (http or https);
//   "otlpgrpc"  Endpoint is host:port (no scheme, credentials or path), plaintext gRPC,
//               OtlpHeaders as metadata;
//   "otlphttp"  Endpoint is host:port (no scheme), plain HTTP to OtlpHttpPath (default
//               /v1/traces), OtlpHeaders as HTTP headers;
//   "file"      Endpoint is a file path, appended to; "file exporter endpoint error: %s"
//               when it cannot be opened;
//   any other   "unknown exporter: %s".
// Credentials written into a collector URL ("http://user:pass@host/..." or
// "user:pass@host:port" for otlphttp) are sent as HTTP basic authorisation. An endpoint the
// exporter cannot use fails here, not at the first export, as "cannot create the <batcher>
// exporter for <endpoint>: <why>", the endpoint's password masked.
#pragma once

#include <memory>

#include "frame/conf/settings.h"
#include "frame/core/result.h"
#include "platform/otel/sdk/exporter.h"

namespace quarnel::frame::trace {

Result<std::unique_ptr<otel::sdk::trace::SpanExporter>> NewExporter(const TelemetryConf& conf);

}  // namespace quarnel::frame::trace
