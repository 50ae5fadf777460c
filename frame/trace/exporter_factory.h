// The exporter a Telemetry group asks for, by Batcher:
//   "jaeger"    Endpoint as a URL: udp://host:port is a Jaeger agent, anything else the
//               collector URL, used as it is;
//   "zipkin"    Endpoint is the Zipkin collector URL;
//   "otlpgrpc"  Endpoint is host:port, plaintext gRPC, OtlpHeaders as metadata;
//   "otlphttp"  Endpoint is host:port, plain HTTP to OtlpHttpPath (default /v1/traces),
//               OtlpHeaders as HTTP headers;
//   "file"      Endpoint is a file path, appended to; "file exporter endpoint error: %s"
//               when it cannot be opened;
//   any other   "unknown exporter: %s".
#pragma once

#include <memory>

#include "frame/conf/settings.h"
#include "frame/core/result.h"
#include "platform/otel/sdk/exporter.h"

namespace quarnel::frame::trace {

Result<std::unique_ptr<otel::sdk::trace::SpanExporter>> NewExporter(const TelemetryConf& conf);

}  // namespace quarnel::frame::trace
