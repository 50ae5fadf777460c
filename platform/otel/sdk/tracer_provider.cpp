/*
 * Turns StartSpan calls into spans that buffer their data until they end, and hands out one tracer
 * per instrumentation scope. Tracers and recording spans share one TracerContext, so sampler,
 * resource, processor and id generator stay alive while a span is open, even after the provider is
 * gone. StartSpan settles the trace id first because the sampler needs it, then picks a recording
 * or a non-recording span. A recording span owns its SpanData until the first End moves it to the
 * processor.
 */
#include "platform/otel/sdk/tracer_provider.h"

#include "platform/otel/sdk/instrumentation_scope.h"

namespace otel::sdk::trace {
namespace {

using otel::trace::SpanContext;
using otel::trace::StatusCode;
using otel::trace::SteadyTime;

// A span that records: its data under a lock until End hands it to the processor.
class RecordingSpan final : public otel::trace::Span {
 public:
  // Members initialize in declaration order, so the context and start time are read from `data`
  // before data_ takes it over. Keep data_ declared after them.
  RecordingSpan(std::shared_ptr<TracerContext> context, std::unique_ptr<SpanData> data,
                SteadyTime start_steady)
      : tracer_context_(std::move(context)),
        span_context_(data->GetSpanContext()),
        start_system_(data->GetStartTime()),
        start_steady_(start_steady),
        data_(std::move(data)) {}

  // A span dropped without End still ends, so its work is not lost.
  ~RecordingSpan() override { End({}); }

  void SetAttribute(std::string_view key, const common::AttributeValue& value) override {
    quarnel::sync::MutexLock lock(mu_);
    // Null after End: a late attribute is dropped silently, as are a late event and status below.
    if (data_) data_->SetAttribute(key, value);
  }

  using Span::AddEvent;
  void AddEvent(std::string_view name, otel::trace::Attributes attributes,
                std::optional<otel::trace::SystemTime> time) override {
    // The clock is read before the lock, so waiting for mu_ does not shift the event's time.
    otel::trace::SystemTime at = time ? *time : std::chrono::system_clock::now();
    quarnel::sync::MutexLock lock(mu_);
    if (data_) data_->AddEvent(name, at, attributes);
  }

  void SetStatus(StatusCode code, std::string_view description) override {
    quarnel::sync::MutexLock lock(mu_);
    if (data_) data_->SetStatus(code, description);
  }

  void End(const otel::trace::EndSpanOptions& options) override {
    // With a start of 12:00:00 and 100 s on the steady clock, an end at 103 s is stored as
    // 12:00:03, whatever the wall clock shows by then. A caller's end_steady_time must come from
    // the same clock as the start.
    SteadyTime end =
        options.end_steady_time ? *options.end_steady_time : std::chrono::steady_clock::now();
    std::unique_ptr<SpanData> ended;
    {
      quarnel::sync::MutexLock lock(mu_);
      // Only the first End gets past here; later calls, the destructor's among them, find null and
      // return.
      if (!data_) return;
      // The wall-clock end is the start plus the monotonic duration: a clock step during
      // the span does not distort it.
      data_->SetEndTime(
          start_system_ +
          std::chrono::duration_cast<std::chrono::system_clock::duration>(end - start_steady_));
      ended = std::move(data_);
    }
    // Called after mu_ is released, so a slow processor does not hold up other threads using this
    // span.
    if (tracer_context_->processor) tracer_context_->processor->OnEnd(std::move(ended));
  }

  bool IsRecording() const override { return true; }
  // Needs no lock: the context is a const copy held by the span, so the reference stays valid
  // after End gives the data away.
  const SpanContext& GetContext() const override { return span_context_; }

 private:
  const std::shared_ptr<TracerContext> tracer_context_;
  const SpanContext span_context_;
  const otel::trace::SystemTime start_system_;
  const SteadyTime start_steady_;
  quarnel::sync::Mutex mu_;
  std::unique_ptr<SpanData> data_ ABSL_GUARDED_BY(mu_);  // null once ended
};

class Tracer final : public otel::trace::Tracer {
 public:
  Tracer(std::shared_ptr<TracerContext> context,
         std::shared_ptr<const instrumentationscope::InstrumentationScope> scope)
      : context_(std::move(context)), scope_(std::move(scope)) {}

  const instrumentationscope::InstrumentationScope& scope() const { return *scope_; }

  using otel::trace::Tracer::StartSpan;
  // Looks at the processor alone: a tracer whose sampler drops everything still reports true.
  bool Enabled() const override { return context_->processor != nullptr; }

  std::shared_ptr<otel::trace::Span> StartSpan(
      std::string_view name, otel::trace::Attributes attributes,
      const otel::trace::StartSpanOptions& options) override {
    const SpanContext& parent = options.parent;
    // A valid parent hands its trace id on; otherwise the span starts a new trace.
    otel::trace::TraceId trace_id =
        parent.IsValid() ? parent.trace_id() : context_->id_generator->GenerateTraceId();
    Decision decision =
        context_->sampler->ShouldSample(parent, trace_id, name, options.kind, attributes);
    // A decision that is neither kDrop nor kRecordAndSample can still yield a recording span, but
    // its flags are 0, so children see an unsampled parent.
    otel::trace::TraceFlags flags(
        decision == Decision::kRecordAndSample ? otel::trace::TraceFlags::kIsSampled : 0);
    SpanContext span_context(trace_id, context_->id_generator->GenerateSpanId(), flags, false,
                             parent.IsValid() ? parent.trace_state() : otel::trace::TraceState());
    // Without a processor nothing would ever receive what the span records.
    if (decision == Decision::kDrop || !Enabled()) {
      return std::make_shared<otel::trace::NonRecordingSpan>(std::move(span_context));
    }
    // The steady start measures the duration, the system start places the span in time. Each falls
    // back to its own clock, so a caller may give one without the other.
    SteadyTime start_steady =
        options.start_steady_time ? *options.start_steady_time : std::chrono::steady_clock::now();
    otel::trace::SystemTime start_system =
        options.start_system_time ? *options.start_system_time : std::chrono::system_clock::now();
    auto data = std::make_unique<SpanData>(std::move(span_context), parent, name, options.kind,
                                           start_system, context_->resource, scope_);
    // The span is not shared yet, so its data can be filled without a lock.
    for (const auto& [key, value] : attributes) data->SetAttribute(key, value);
    return std::make_shared<RecordingSpan>(context_, std::move(data), start_steady);
  }

 private:
  const std::shared_ptr<TracerContext> context_;
  const std::shared_ptr<const instrumentationscope::InstrumentationScope> scope_;
};

}  // namespace

TracerProvider::TracerProvider(std::unique_ptr<SpanProcessor> processor,
                               resource::Resource resource, std::shared_ptr<const Sampler> sampler,
                               std::unique_ptr<IdGenerator> id_generator)
    : context_(std::make_shared<TracerContext>()) {
  // StartSpan calls the sampler without a null check, so it must be set. The context is filled
  // here, before a tracer can see it, and is not reassigned later.
  context_->sampler = std::move(sampler);
  context_->resource = std::make_shared<const resource::Resource>(std::move(resource));
  context_->processor = std::move(processor);
  context_->id_generator =
      id_generator ? std::move(id_generator) : std::make_unique<RandomIdGenerator>();
}

TracerProvider::~TracerProvider() {
  // Spans still open keep the context alive and call OnEnd when they end, which may be after this
  // Shutdown.
  if (context_->processor) context_->processor->Shutdown();
}

std::shared_ptr<otel::trace::Tracer> TracerProvider::GetTracer(std::string_view name,
                                                               std::string_view version,
                                                               std::string_view schema_url) {
  // Held over both search and insertion, so two threads asking for the same scope get the same
  // tracer.
  quarnel::sync::MutexLock lock(mu_);
  for (const auto& t : tracers_) {
    // The cast holds because tracers_ receives nothing but Tracer objects, at the end of this
    // method.
    const auto& scope = static_cast<const Tracer&>(*t).scope();
    if (scope.name == name && scope.version == version && scope.schema_url == schema_url) {
      return t;
    }
  }
  // The names are copied because the views need not outlive the call, while the scope lives as
  // long as its tracer.
  auto scope = std::make_shared<const instrumentationscope::InstrumentationScope>(
      instrumentationscope::InstrumentationScope{std::string(name), std::string(version),
                                                 std::string(schema_url)});
  tracers_.push_back(std::make_shared<Tracer>(context_, std::move(scope)));
  return tracers_.back();
}

bool TracerProvider::ForceFlush(std::chrono::milliseconds timeout) {
  return context_->processor ? context_->processor->ForceFlush(timeout) : true;
}

}  // namespace otel::sdk::trace
