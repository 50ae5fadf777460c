// Samplers: whether a new span is recorded and exported.
//
// The provider asks its sampler once per span, before the span exists. The service uses
// ParentBased(TraceIdRatioBased(ratio)): a span with a parent follows the parent's sampled
// flag, a root span is sampled by its trace id.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/otel/api/span.h"

namespace otel::sdk::trace {

enum class Decision {
  kDrop,             // not recorded: the span only carries its context
  kRecordOnly,       // recorded, not sampled (not exported)
  kRecordAndSample,  // recorded and exported, sampled flag set
};

class Sampler {
 public:
  virtual ~Sampler() = default;
  // `parent` is invalid for a root span; `trace_id` is the new span's.
  virtual Decision ShouldSample(const otel::trace::SpanContext& parent,
                                const otel::trace::TraceId& trace_id, std::string_view name,
                                otel::trace::SpanKind kind,
                                otel::trace::Attributes attributes) const = 0;
  virtual std::string GetDescription() const = 0;
};

class AlwaysOnSampler final : public Sampler {
 public:
  Decision ShouldSample(const otel::trace::SpanContext&, const otel::trace::TraceId&,
                        std::string_view, otel::trace::SpanKind,
                        otel::trace::Attributes) const override {
    return Decision::kRecordAndSample;
  }
  std::string GetDescription() const override { return "AlwaysOnSampler"; }
};

class AlwaysOffSampler final : public Sampler {
 public:
  Decision ShouldSample(const otel::trace::SpanContext&, const otel::trace::TraceId&,
                        std::string_view, otel::trace::SpanKind,
                        otel::trace::Attributes) const override {
    return Decision::kDrop;
  }
  std::string GetDescription() const override { return "AlwaysOffSampler"; }
};

// Samples a trace when its randomness R, the 56 least significant bits of the trace id, is
// at least the rejection threshold T = 2^56 - round(ratio * 2^56). A ratio of 1 or more
// samples every trace (T = 0), 0 or less (or NaN) none. The decision depends on the trace id
// alone, and a higher ratio samples every trace that a lower one does. The parent's sampled
// flag is ignored (wrap it in ParentBasedSampler to follow it).
class TraceIdRatioBasedSampler final : public Sampler {
 public:
  explicit TraceIdRatioBasedSampler(double ratio);
  Decision ShouldSample(const otel::trace::SpanContext& parent,
                        const otel::trace::TraceId& trace_id, std::string_view name,
                        otel::trace::SpanKind kind,
                        otel::trace::Attributes attributes) const override;
  std::string GetDescription() const override { return description_; }

  // 2^56 + 1 means "never".
  uint64_t threshold() const { return threshold_; }

 private:
  uint64_t threshold_;
  std::string description_;
};

// Follows the parent when there is one: a sampled parent (remote or local) is sampled, an
// unsampled one dropped; a root span is decided by `root`.
class ParentBasedSampler final : public Sampler {
 public:
  explicit ParentBasedSampler(std::shared_ptr<const Sampler> root) : root_(std::move(root)) {}
  Decision ShouldSample(const otel::trace::SpanContext& parent,
                        const otel::trace::TraceId& trace_id, std::string_view name,
                        otel::trace::SpanKind kind,
                        otel::trace::Attributes attributes) const override;
  std::string GetDescription() const override {
    return "ParentBased{root:" + root_->GetDescription() + "}";
  }

 private:
  const std::shared_ptr<const Sampler> root_;
};

}  // namespace otel::sdk::trace
