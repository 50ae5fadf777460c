// What tracing costs a call: a server span started and ended through the SDK (sampled and
// queued for export, or dropped by the sampler), and the tracing link around a handler that
// answers at once. Export runs on the batch processor's thread, into an exporter that
// discards, so the figures are the call path's share.
#include <benchmark/benchmark.h>

#include <memory>

#include "frame/chain/handler.h"
#include "frame/trace/interceptors.h"
#include "frame/trace/server_span.h"
#include "platform/otel/sdk/batch_span_processor.h"
#include "platform/otel/sdk/tracer_provider.h"
#include "quarnel.pb.h"

namespace quarnel::frame {
namespace {

namespace sdk = otel::sdk::trace;
namespace chain = frame::chain;

class DiscardExporter final : public sdk::SpanExporter {
 public:
  sdk::ExportResult Export(std::span<std::unique_ptr<sdk::SpanData>>, sdk::Deadline) override {
    return sdk::ExportResult::Success();
  }
};

// A provider as the agent builds it, sampling `ratio` of new traces.
std::shared_ptr<sdk::TracerProvider> Provider(double ratio) {
  return std::make_shared<sdk::TracerProvider>(
      std::make_unique<sdk::BatchSpanProcessor>(std::make_unique<DiscardExporter>(),
                                                sdk::BatchSpanProcessorOptions{}),
      otel::sdk::resource::Resource::Create({{"service.name", "bench"}}),
      std::make_shared<sdk::ParentBasedSampler>(
          std::make_shared<sdk::TraceIdRatioBasedSampler>(ratio)));
}

// A server span as the unary link makes it: five attributes at the start, two events, the
// status code at the end.
void SpanStartEnd(benchmark::State& state, double ratio) {
  auto provider = Provider(ratio);
  auto tracer = provider->GetTracer("quarnel");
  for (auto _ : state) {
    auto span = tracer->StartSpan("pb.QuarnelCenter/SearchTv",
                                  {{"rpc.system", std::string_view("grpc")},
                                   {"rpc.service", std::string_view("pb.QuarnelCenter")},
                                   {"rpc.method", std::string_view("SearchTv")},
                                   {"net.peer.ip", std::string_view("127.0.0.1")},
                                   {"net.peer.port", std::string_view("52000")}},
                                  {.kind = otel::trace::SpanKind::kServer});
    trace::AddMessageEvent(*span, trace::MessageType::kReceived, 1, 15);
    span->SetAttribute("rpc.grpc.status_code", int64_t{0});
    trace::AddMessageEvent(*span, trace::MessageType::kSent, 1, 120);
    span->End();
  }
}

void BM_SpanStartEnd_Sampled(benchmark::State& state) { SpanStartEnd(state, 1.0); }
BENCHMARK(BM_SpanStartEnd_Sampled);

void BM_SpanStartEnd_NotSampled(benchmark::State& state) { SpanStartEnd(state, 0.0); }
BENCHMARK(BM_SpanStartEnd_NotSampled);

chain::UnaryHandler Inline() {
  return [](const ContextPtr&, const chain::RequestPtr&, chain::UnaryDone done) {
    done({std::make_unique<pb::SearchTvReplay>(), {}});
  };
}

void RunCalls(benchmark::State& state, const chain::UnaryHandler& chain, Metadata metadata) {
  auto [ctx, cancel] = Context::ForCall({"127.0.0.1:52000", std::move(metadata), std::nullopt});
  auto req = std::make_shared<pb::SearchTvReq>();
  req->set_tvname("CCTV-5 sports");
  chain::UnaryDone done = [](chain::UnaryOutcome) {};
  for (auto _ : state) chain(ctx, req, done);
  cancel();
}

void BM_HandlerAlone(benchmark::State& state) { RunCalls(state, Inline(), {}); }
BENCHMARK(BM_HandlerAlone);

// The link with the caller's traceparent (sampled) or without one at `ratio`.
void TracingLink(benchmark::State& state, double ratio, bool traceparent) {
  otel::trace::Provider::SetTracerProvider(Provider(ratio));
  chain::UnaryHandler chain = chain::ChainUnary({trace::UnaryTracingInterceptor()},
                                                {"/pb.QuarnelCenter/SearchTv"}, Inline());
  Metadata md = {{"user-agent", "grpc-c++/1.51.1"}};
  if (traceparent) {
    md.emplace_back("traceparent", "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01");
  }
  RunCalls(state, chain, std::move(md));
  otel::trace::Provider::SetTracerProvider(nullptr);
}

void BM_TracingLink_CallerSampled(benchmark::State& state) { TracingLink(state, 0.0, true); }
BENCHMARK(BM_TracingLink_CallerSampled);

void BM_TracingLink_NewTraceSampled(benchmark::State& state) { TracingLink(state, 1.0, false); }
BENCHMARK(BM_TracingLink_NewTraceSampled);

void BM_TracingLink_NotSampled(benchmark::State& state) { TracingLink(state, 0.0, false); }
BENCHMARK(BM_TracingLink_NotSampled);

}  // namespace
}  // namespace quarnel::frame
