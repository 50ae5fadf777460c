// Finished spans as an OTLP ExportTraceServiceRequest: one ResourceSpans per resource, one
// ScopeSpans per instrumentation scope, in the order the spans come.
//
// Span fields: ids as raw bytes (parent_span_id empty for a root), trace_state, flags (the
// W3C flags with "is-remote known" and, for a remote parent, "parent is remote"), name,
// kind, times in Unix nanoseconds, attributes, events, dropped counts and the status (code
// and message). Attribute values keep their type.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "opentelemetry/proto/collector/trace/v1/trace_service.pb.h"
#include "platform/otel/sdk/span_data.h"

namespace otel::exporter::otlp {

opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest ToExportRequest(
    std::span<const std::unique_ptr<sdk::trace::SpanData>> spans);

// "<n> spans rejected: <message>" when the collector's answer is a partial success that
// rejected spans; nullopt for a full success. Both transports report it alike.
std::optional<std::string> RejectedSpans(
    const opentelemetry::proto::collector::trace::v1::ExportTraceServiceResponse& response);

}  // namespace otel::exporter::otlp
