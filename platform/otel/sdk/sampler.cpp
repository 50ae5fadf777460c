/*
 * Decides whether a new span is sampled, from its trace id or from its parent. The ratio is turned
 * once, in the constructor, into an integer threshold, and each decision then only compares the
 * trace id's low bits with it. The parent-based sampler asks its root sampler only when the parent
 * is invalid.
 */
#include "platform/otel/sdk/sampler.h"

#include <cmath>
#include <sstream>

namespace otel::sdk::trace {
namespace {

constexpr uint64_t kRandomnessRange = uint64_t{1} << 56;

// The 56 least significant bits of the trace id, read big-endian: the W3C random part.
uint64_t Randomness(const otel::trace::TraceId& trace_id) {
  uint64_t r = 0;
  // Seven bytes of 8 bits make 56, so the result stays below kRandomnessRange.
  for (size_t i = 9; i < 16; ++i) r = r << 8 | trace_id.Bytes()[i];
  return r;
}

}  // namespace

TraceIdRatioBasedSampler::TraceIdRatioBasedSampler(double ratio) {
  // Written as a negation so that NaN, which fails every comparison, lands here too.
  if (!(ratio > 0)) {
    threshold_ = kRandomnessRange + 1;  // above every R: never
  } else if (ratio >= 1) {
    threshold_ = 0;
  } else {
    // ratio * 2^56 is exact in binary floating point; rounding it is the only step.
    threshold_ = kRandomnessRange - static_cast<uint64_t>(std::llround(ratio * 0x1p56));
  }
  std::ostringstream description;
  description << "TraceIdRatioBased{" << ratio << "}";
  description_ = description.str();
}

Decision TraceIdRatioBasedSampler::ShouldSample(const otel::trace::SpanContext&,
                                                const otel::trace::TraceId& trace_id,
                                                std::string_view, otel::trace::SpanKind,
                                                otel::trace::Attributes) const {
  // With a ratio of 0.25 the threshold is 2^56 - 2^54, which leaves the top quarter of the values
  // sampled.
  return Randomness(trace_id) >= threshold_ ? Decision::kRecordAndSample : Decision::kDrop;
}

Decision ParentBasedSampler::ShouldSample(const otel::trace::SpanContext& parent,
                                          const otel::trace::TraceId& trace_id,
                                          std::string_view name, otel::trace::SpanKind kind,
                                          otel::trace::Attributes attributes) const {
  if (!parent.IsValid()) return root_->ShouldSample(parent, trace_id, name, kind, attributes);
  return parent.IsSampled() ? Decision::kRecordAndSample : Decision::kDrop;
}

}  // namespace otel::sdk::trace
