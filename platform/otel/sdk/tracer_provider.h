// The SDK's tracer provider: spans that are sampled and recorded, with the provider's
// resource, handed to its processor when they end.
//
// A span is always created, whatever the sampler decides: a dropped span carries a fresh
// span id (and its parent's trace id, or a new one) without recording anything, so the
// identity of the work is known even when nothing is exported.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/otel/api/tracer.h"
#include "platform/otel/sdk/id_generator.h"
#include "platform/otel/sdk/resource.h"
#include "platform/otel/sdk/sampler.h"
#include "platform/otel/sdk/span_processor.h"
#include "platform/sync/mutex.h"

namespace otel::sdk::trace {

// What the provider's tracers and spans share.
struct TracerContext {
  std::shared_ptr<const Sampler> sampler;
  std::shared_ptr<const resource::Resource> resource;
  std::unique_ptr<SpanProcessor> processor;  // null: spans are recorded but go nowhere
  std::unique_ptr<IdGenerator> id_generator;
};

class TracerProvider final : public otel::trace::TracerProvider {
 public:
  // `processor` may be null. The id generator defaults to RandomIdGenerator.
  TracerProvider(std::unique_ptr<SpanProcessor> processor, resource::Resource resource,
                 std::shared_ptr<const Sampler> sampler,
                 std::unique_ptr<IdGenerator> id_generator = nullptr);
  // Shuts the processor down.
  ~TracerProvider() override;

  std::shared_ptr<otel::trace::Tracer> GetTracer(std::string_view name,
                                                 std::string_view version = {},
                                                 std::string_view schema_url = {}) override;

  bool ForceFlush(std::chrono::milliseconds timeout);
  const resource::Resource& GetResource() const { return *context_->resource; }

 private:
  const std::shared_ptr<TracerContext> context_;
  quarnel::sync::Mutex mu_;
  std::vector<std::shared_ptr<otel::trace::Tracer>> tracers_ ABSL_GUARDED_BY(mu_);
};

}  // namespace otel::sdk::trace
