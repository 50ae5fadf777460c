#include "platform/otel/exporters/sample_spans_testing.h"

#include <string>

#include "platform/otel/api/trace_context_propagator.h"
#include "platform/otel/sdk/batch_span_processor.h"
#include "platform/otel/sdk/in_memory_span_exporter.h"
#include "platform/otel/sdk/tracer_provider.h"

namespace otel::testing {
namespace {

using namespace std::chrono_literals;
using otel::trace::SpanKind;

const otel::trace::SystemTime kStart =
    otel::trace::SystemTime(std::chrono::seconds(1700000000)) + 123456789ns;

class Maker {
 public:
  Maker() {
    auto exporter = std::make_unique<sdk::trace::InMemorySpanExporter>();
    store_ = exporter->store();
    provider_ = std::make_unique<sdk::trace::TracerProvider>(
        std::make_unique<sdk::trace::BatchSpanProcessor>(std::move(exporter),
                                                         sdk::trace::BatchSpanProcessorOptions{}),
        sdk::resource::Resource(
            sdk::resource::ResourceAttributes{{"service.name", "quarnel-test"}, {"team", "tv"}}),
        std::make_shared<sdk::trace::AlwaysOnSampler>());
    tracer_ = provider_->GetTracer("quarnel");
  }

  void ServerSpan(const std::string& name) {
    auto parent = otel::trace::propagation::ExtractSpanContext(
        std::string("00-") + kSampleTraceId + "-" + kSampleParentId + "-01", {"congo=t61rcWkgMzE"});
    auto steady = std::chrono::steady_clock::now();
    auto span = tracer_->StartSpan(name,
                                   {{"rpc.system", std::string_view("grpc")},
                                    {"rpc.service", std::string_view("pb.QuarnelCenter")},
                                    {"rpc.method", std::string_view("SearchTv")},
                                    {"net.peer.ip", std::string_view("127.0.0.1")},
                                    {"net.peer.port", std::string_view("52000")}},
                                   {.kind = SpanKind::kServer,
                                    .parent = parent,
                                    .start_system_time = kStart,
                                    .start_steady_time = steady});
    span->AddEvent("message",
                   {{"message.type", std::string_view("RECEIVED")},
                    {"message.id", int64_t{1}},
                    {"message.uncompressed_size", int64_t{12}}},
                   kStart + 100us);
    span->SetStatus(otel::trace::StatusCode::kError, "not here");
    span->SetAttribute("rpc.grpc.status_code", int64_t{5});
    span->AddEvent("message",
                   {{"message.type", std::string_view("SENT")},
                    {"message.id", int64_t{1}},
                    {"message.uncompressed_size", int64_t{12}}},
                   kStart + 1400us);
    span->End({.end_steady_time = steady + 1500us});
  }

  void RootSpan() {
    auto steady = std::chrono::steady_clock::now();
    auto span = tracer_->StartSpan("root", {{"flag", true}, {"ratio", 0.25}},
                                   {.start_system_time = kStart, .start_steady_time = steady});
    span->End({.end_steady_time = steady + 2ms});
  }

  std::vector<std::unique_ptr<sdk::trace::SpanData>> Take() {
    provider_->ForceFlush(10s);
    return store_->TakeSpans();
  }

 private:
  std::shared_ptr<sdk::trace::InMemorySpanExporter::Store> store_;
  std::unique_ptr<sdk::trace::TracerProvider> provider_;
  std::shared_ptr<otel::trace::Tracer> tracer_;
};

}  // namespace

std::vector<std::unique_ptr<sdk::trace::SpanData>> SampleSpans() {
  Maker maker;
  maker.ServerSpan("pb.QuarnelCenter/SearchTv");
  maker.RootSpan();
  return maker.Take();
}

std::vector<std::unique_ptr<sdk::trace::SpanData>> ManySpans(int n) {
  Maker maker;
  for (int i = 0; i < n; ++i) maker.ServerSpan("op-" + std::to_string(i));
  return maker.Take();
}

}  // namespace otel::testing
