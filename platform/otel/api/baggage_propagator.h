// The W3C Baggage propagator: the header "baggage".
//
// A list of key=value members, each with optional ";"-separated properties; keys are
// tokens, values are percent-encoded (decoded here as UTF-8, invalid sequences becoming
// U+FFFD). A malformed member makes the whole header ignored. Of a well-formed header the
// members are kept in order up to 180 members and 8192 bytes; members beyond are dropped
// whole, never cut.
#pragma once

#include "platform/otel/api/text_map_propagator.h"

namespace otel::baggage::propagation {

inline constexpr size_t kMaxMembers = 180;
inline constexpr size_t kMaxBytes = 8192;

// Pure: parses a baggage header value (several header lines joined with ","); empty when
// the header is malformed.
Baggage ParseBaggage(std::string_view header);

class BaggagePropagator final : public context::propagation::TextMapPropagator {
 public:
  static constexpr std::string_view kBaggageHeader = "baggage";

  context::Context Extract(const context::propagation::TextMapCarrier& carrier,
                           const context::Context& context) const override;
  std::vector<std::string> Fields() const override { return {std::string(kBaggageHeader)}; }
};

}  // namespace otel::baggage::propagation
