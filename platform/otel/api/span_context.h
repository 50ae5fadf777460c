// The identity of a span as it travels: trace id, span id, trace flags, trace state and
// whether it came from another process.
#pragma once

#include <utility>

#include "platform/otel/api/ids.h"
#include "platform/otel/api/trace_state.h"

namespace otel::trace {

class SpanContext {
 public:
  // The invalid span context: all-zero ids, no flags.
  SpanContext() = default;
  SpanContext(TraceId trace_id, SpanId span_id, TraceFlags flags, bool remote,
              TraceState state = {})
      : trace_id_(trace_id),
        span_id_(span_id),
        flags_(flags),
        remote_(remote),
        state_(std::move(state)) {}

  // Valid when both ids are.
  bool IsValid() const { return trace_id_.IsValid() && span_id_.IsValid(); }
  bool IsRemote() const { return remote_; }
  bool IsSampled() const { return flags_.IsSampled(); }
  const TraceId& trace_id() const { return trace_id_; }
  const SpanId& span_id() const { return span_id_; }
  TraceFlags trace_flags() const { return flags_; }
  const TraceState& trace_state() const { return state_; }

  friend bool operator==(const SpanContext&, const SpanContext&) = default;

 private:
  TraceId trace_id_;
  SpanId span_id_;
  TraceFlags flags_;
  bool remote_ = false;
  TraceState state_;
};

}  // namespace otel::trace
