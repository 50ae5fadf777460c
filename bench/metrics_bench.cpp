// What the metrics cost: the metrics link around a handler that answers at once, with the
// switch off (one atomic read) and on (the series looked up in the cache and updated), the
// update alone, and one whole scrape (gathering and the text format).
#include <benchmark/benchmark.h>
#include <prometheus/text_serializer.h>

#include <memory>

#include "frame/chain/handler.h"
#include "frame/metrics/interceptor.h"
#include "frame/metrics/registry.h"
#include "frame/metrics/rpc_metrics.h"
#include "frame/metrics/switch.h"
#include "quarnel.pb.h"

namespace quarnel::frame {
namespace {

namespace chain = frame::chain;

chain::UnaryHandler Inline() {
  return [](const ContextPtr&, const chain::RequestPtr&, chain::UnaryDone done) {
    done({std::make_unique<pb::SearchTvReplay>(), {}});
  };
}

void RunCalls(benchmark::State& state, const chain::UnaryHandler& chain) {
  auto [ctx, cancel] = Context::ForCall({"127.0.0.1:50000", {}, std::nullopt});
  auto req = std::make_shared<pb::SearchTvReq>();
  int64_t answered = 0;
  chain::UnaryDone done = [&answered](chain::UnaryOutcome) { ++answered; };
  for (auto _ : state) chain(ctx, req, done);
  state.counters["answered"] = static_cast<double>(answered) / state.iterations();
  cancel();
}

chain::UnaryHandler MetricsChain() {
  return chain::ChainUnary({metrics::UnaryMetricsInterceptor()}, {"/pb.QuarnelCenter/SearchTv"},
                           Inline());
}

void BM_HandlerAlone(benchmark::State& state) { RunCalls(state, Inline()); }
BENCHMARK(BM_HandlerAlone);

// Registered first: the switch, once on, stays on for the process.
void BM_MetricsLink_SwitchOff(benchmark::State& state) {
  if (metrics::Enabled()) {
    state.SkipWithError("the switch is already on; run this case alone or first");
    return;
  }
  RunCalls(state, MetricsChain());
}
BENCHMARK(BM_MetricsLink_SwitchOff);

void BM_MetricsLink_SwitchOn(benchmark::State& state) {
  metrics::Enable();
  RunCalls(state, MetricsChain());
}
BENCHMARK(BM_MetricsLink_SwitchOn)->Threads(1)->Threads(2);

void BM_RecordRpcCall(benchmark::State& state) {
  metrics::Enable();
  for (auto _ : state) metrics::RecordRpcCall("/pb.QuarnelCenter/SearchTv", 0, 3);
}
BENCHMARK(BM_RecordRpcCall);

// A scrape with the process figures and the series of three methods and a few codes.
void BM_Scrape(benchmark::State& state) {
  metrics::Enable();
  for (const char* m :
       {"/pb.QuarnelCenter/SearchTv", "/pb.QuarnelCenter/UpdateTv", "/pb.QuarnelCenter/Auth"}) {
    for (int code : {0, 2, 5}) metrics::RecordRpcCall(m, code, 7);
  }
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = prometheus::TextSerializer().Serialize(metrics::Gather());
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Scrape);

}  // namespace
}  // namespace quarnel::frame
