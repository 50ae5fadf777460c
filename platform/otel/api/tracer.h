// Tracers and tracer providers, and the process-wide provider.
//
// Instrumentation obtains a Tracer from a TracerProvider under its instrumentation scope
// name and starts spans with it. Until a provider is installed, the process-wide provider
// is the no-op one: its spans record nothing and carry their parent's span context (an
// invalid one for a root), so a request keeps its caller's identity and gains none.
#pragma once

#include <memory>
#include <string_view>

#include "platform/otel/api/span.h"

namespace otel::trace {

class Tracer {
 public:
  virtual ~Tracer() = default;
  // Starts a span named `name` with `attributes` set from the start. Safe from any thread.
  virtual std::shared_ptr<Span> StartSpan(std::string_view name, Attributes attributes,
                                          const StartSpanOptions& options) = 0;
  std::shared_ptr<Span> StartSpan(std::string_view name,
                                  std::initializer_list<common::KeyValue> attributes,
                                  const StartSpanOptions& options) {
    return StartSpan(name, Attributes(attributes.begin(), attributes.size()), options);
  }
  // False when no span of this tracer can record (nothing would receive what it records),
  // so that instrumentation may skip preparing attributes and events. Its spans still carry
  // span contexts.
  virtual bool Enabled() const { return true; }
};

class TracerProvider {
 public:
  virtual ~TracerProvider() = default;
  // The tracer of an instrumentation scope; the same one for the same name and version.
  virtual std::shared_ptr<Tracer> GetTracer(std::string_view name, std::string_view version = {},
                                            std::string_view schema_url = {}) = 0;
};

class NoopTracer final : public Tracer {
 public:
  using Tracer::StartSpan;
  std::shared_ptr<Span> StartSpan(std::string_view, Attributes,
                                  const StartSpanOptions& options) override {
    return std::make_shared<NonRecordingSpan>(options.parent);
  }
  bool Enabled() const override { return false; }
};

class NoopTracerProvider final : public TracerProvider {
 public:
  std::shared_ptr<Tracer> GetTracer(std::string_view, std::string_view, std::string_view) override {
    return tracer_;
  }

 private:
  const std::shared_ptr<Tracer> tracer_ = std::make_shared<NoopTracer>();
};

// The process-wide provider. Thread-safe; it is read where instrumentation is set up, not
// per span.
class Provider {
 public:
  static std::shared_ptr<TracerProvider> GetTracerProvider();
  // Installs `provider` (null: the no-op provider again).
  static void SetTracerProvider(std::shared_ptr<TracerProvider> provider);
};

}  // namespace otel::trace
