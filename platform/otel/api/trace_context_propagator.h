// The W3C Trace Context propagator: the headers "traceparent" and "tracestate".
//
// traceparent is version "-" trace-id "-" parent-id "-" trace-flags, in lowercase hex:
// version 00 is exactly 55 characters; a later version (not ff) is at least that long and
// whatever follows the flags after a "-" is ignored. All-zero ids, upper case, wrong lengths
// and version ff make the header invalid, and an invalid traceparent is ignored with its
// tracestate. A tracestate that is invalid is dropped without affecting traceparent. The
// extracted span context is remote; of the flags only the sampled bit is kept.
#pragma once

#include <optional>

#include "platform/otel/api/text_map_propagator.h"

namespace otel::trace::propagation {

struct TraceParent {
  TraceId trace_id;
  SpanId parent_id;
  TraceFlags flags;
};

// Pure: parses one traceparent value.
std::optional<TraceParent> ParseTraceParent(std::string_view value);

// Pure: the remote span context of a traceparent and the tracestate lines that came with
// it; invalid when traceparent is.
SpanContext ExtractSpanContext(std::string_view traceparent,
                               const std::vector<std::string_view>& tracestate);

class HttpTraceContext final : public context::propagation::TextMapPropagator {
 public:
  static constexpr std::string_view kTraceParent = "traceparent";
  static constexpr std::string_view kTraceState = "tracestate";

  context::Context Extract(const context::propagation::TextMapCarrier& carrier,
                           const context::Context& context) const override;
  std::vector<std::string> Fields() const override {
    return {std::string(kTraceParent), std::string(kTraceState)};
  }
};

}  // namespace otel::trace::propagation
