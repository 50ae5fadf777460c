// Trace and span identifiers for new spans: random, never all zero.
#pragma once

#include "platform/otel/api/ids.h"

namespace otel::sdk::trace {

class IdGenerator {
 public:
  virtual ~IdGenerator() = default;
  virtual otel::trace::TraceId GenerateTraceId() = 0;
  virtual otel::trace::SpanId GenerateSpanId() = 0;
};

// A fast per-thread generator (xoshiro256**, each thread seeded once from the operating
// system's random source): no lock and no system call per id. Not for secrets: the ids only
// need to be unique and spread evenly, which the ratio sampler relies on.
class RandomIdGenerator final : public IdGenerator {
 public:
  otel::trace::TraceId GenerateTraceId() override;
  otel::trace::SpanId GenerateSpanId() override;
};

}  // namespace otel::sdk::trace
