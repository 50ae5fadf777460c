// The OTLP exporters: each batch as one ExportTraceServiceRequest (otlp_recordable.h).
//
//   gRPC: the TraceService Export call on a plaintext channel to host:port, the headers as
//         call metadata (names lower-cased, as gRPC requires), the export's deadline as the
//         call's.
//   HTTP: a POST of the protobuf body ("application/x-protobuf") to http://host:port and
//         the path (default /v1/traces), the headers as HTTP headers; credentials written
//         before the host ("user:pass@host:port") as basic authorisation.
// A partial success (an answer of success that rejected spans) is reported as a failure,
// "otlp <grpc|http> export to <endpoint>: <n> spans rejected: <message>", by both.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/otel/sdk/exporter.h"

namespace otel::exporter::otlp {

using OtlpHeaders = std::map<std::string, std::string>;

struct OtlpGrpcExporterOptions {
  std::string endpoint;  // host:port
  OtlpHeaders headers;
};

struct OtlpHttpExporterOptions {
  std::string endpoint;  // host:port
  std::string path;      // "" means /v1/traces
  OtlpHeaders headers;
};

// Null with `error` set when the endpoint is not host:port (a scheme, user information or a
// path), when a header name is not a legal gRPC metadata name, or a value (of a name not
// ending in "-bin") not a legal metadata value; the error names the header but never shows
// its value.
std::unique_ptr<sdk::trace::SpanExporter> NewOtlpGrpcExporter(
    const OtlpGrpcExporterOptions& options, std::string* error);
// Null with `error` set when the endpoint has a scheme, or endpoint and path do not make a
// URL. The error never shows the endpoint.
std::unique_ptr<sdk::trace::SpanExporter> NewOtlpHttpExporter(
    const OtlpHttpExporterOptions& options, std::string* error);

}  // namespace otel::exporter::otlp
