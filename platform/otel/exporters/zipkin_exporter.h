// The Zipkin exporter: each batch POSTed as a JSON array of Zipkin v2 spans.
//
// Mapping: ids in lowercase hex ("parentId" only with a parent); "kind" from the span kind
// (none for internal spans); "timestamp" and "duration" in microseconds (duration at least
// 1); "localEndpoint" {"serviceName": the resource's service.name}; events as
// "annotations" {"timestamp", "value": "\"<name>\": <attributes as a JSON object>"} (the
// name alone without attributes); "tags": the attributes as text, then "otel.scope.name"
// and "otel.library.name" (and their versions when set), "otel.status_code" "OK"/"ERROR"
// when the status is set, "error" with the description on an error, and the
// otel.dropped_*_count tags when non-zero. Keys that would be empty are left out.
#pragma once

#include <memory>
#include <string>

#include "platform/otel/sdk/exporter.h"

namespace otel::exporter::zipkin {

struct ZipkinExporterOptions {
  std::string endpoint;  // the collector URL, e.g. http://host:9411/api/v2/spans
};

// Null with `error` set when the endpoint is not an http or https URL; the error never shows
// the endpoint. Credentials in the URL go as basic authorisation.
std::unique_ptr<sdk::trace::SpanExporter> NewZipkinExporter(const ZipkinExporterOptions& options,
                                                            std::string* error);

// The body of one export.
std::string ZipkinJson(std::span<const std::unique_ptr<sdk::trace::SpanData>> spans);

}  // namespace otel::exporter::zipkin
