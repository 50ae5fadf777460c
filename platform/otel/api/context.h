// What propagation extracts from a request and a new span is started under: the remote
// span context and the baggage. Immutable; the With... operations return changed copies.
#pragma once

#include <memory>
#include <utility>

#include "platform/otel/api/baggage.h"
#include "platform/otel/api/span_context.h"

namespace otel::context {

class Context {
 public:
  Context() = default;

  // The span context to start a child under; invalid when there is none.
  const trace::SpanContext& span_context() const { return span_context_; }
  // Null when no baggage was extracted.
  const std::shared_ptr<const baggage::Baggage>& baggage() const { return baggage_; }

  Context WithSpanContext(trace::SpanContext span_context) const {
    Context copy = *this;
    copy.span_context_ = std::move(span_context);
    return copy;
  }
  Context WithBaggage(std::shared_ptr<const baggage::Baggage> baggage) const {
    Context copy = *this;
    copy.baggage_ = std::move(baggage);
    return copy;
  }

 private:
  trace::SpanContext span_context_;
  std::shared_ptr<const baggage::Baggage> baggage_;
};

}  // namespace otel::context
