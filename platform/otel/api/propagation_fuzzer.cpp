// Fuzzes the W3C parsers with untrusted header text: traceparent with tracestate, and
// baggage. The seeds name their header on a first line; every parser reads what follows it.
// They must never crash, and what they accept must hold their invariants.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/otel/api/baggage_propagator.h"
#include "platform/otel/api/trace_context_propagator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t newline = input.find('\n');
  std::string_view value = newline == std::string_view::npos ? input : input.substr(newline + 1);
  auto parent = otel::trace::propagation::ParseTraceParent(value);
  if (parent && (!parent->trace_id.IsValid() || !parent->parent_id.IsValid())) std::abort();
  auto state = otel::trace::TraceState::FromHeader(value);
  if (state && !otel::trace::TraceState::FromHeader(state->ToHeader())) std::abort();
  auto baggage = otel::baggage::propagation::ParseBaggage(value);
  if (baggage.Entries().size() > otel::baggage::propagation::kMaxMembers) std::abort();
  (void)otel::trace::propagation::ExtractSpanContext(value, {value});
  return 0;
}
