// What the interceptor chain costs a call: the request JSON of the statistics line, the
// breaker's decision, the timeout link, and the default chain around a handler that answers
// at once (log lines discarded by a sink that drops them).
#include <benchmark/benchmark.h>

#include <memory>

#include "frame/conf/settings.h"
#include "frame/interceptors/breaker.h"
#include "frame/interceptors/breaker_interceptor.h"
#include "frame/interceptors/recovery.h"
#include "frame/interceptors/request_json.h"
#include "frame/interceptors/shedding.h"
#include "frame/interceptors/stat.h"
#include "frame/interceptors/timeout.h"
#include "frame/log/sink.h"
#include "frame/log/test_hooks.h"
#include "pb/quarnel_server.h"
#include "quarnel.pb.h"

namespace quarnel::frame {
namespace {

namespace chain = frame::chain;
using namespace interceptors;

void BM_RequestJson_SearchTvReq(benchmark::State& state) {
  pb::SearchTvReq req;
  req.set_tvname("CCTV-5 sports");
  for (auto _ : state) {
    fmt::memory_buffer out;
    benchmark::DoNotOptimize(AppendRequestJson(out, req));
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_RequestJson_SearchTvReq);

void BM_RequestJson_UpdateTvReq(benchmark::State& state) {
  pb::UpdateTvReq req;
  req.set_id(1234567);
  req.set_name("CCTV-5 sports \xe4\xbd\x93\xe8\x82\xb2");
  req.set_url("http://example.com:8080/live/cctv5.m3u8?token=abc&quality=<hd>");
  req.set_fail(true);
  for (auto _ : state) {
    fmt::memory_buffer out;
    benchmark::DoNotOptimize(AppendRequestJson(out, req));
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_RequestJson_UpdateTvReq);

// A decision over a window full of recorded calls (the one pass over 40 buckets).
void BM_BreakerAllow(benchmark::State& state) {
  Breaker breaker([] { return 0.5; });
  for (int i = 0; i < 1000; ++i) breaker.MarkSuccess();
  for (auto _ : state) benchmark::DoNotOptimize(breaker.Allow());
}
BENCHMARK(BM_BreakerAllow);

class DropSink : public log::Sink {
 public:
  Error Write(std::string_view) override { return {}; }
  Error Close() override { return {}; }
};

chain::UnaryHandler Inline() {
  return [](const ContextPtr&, const chain::RequestPtr&, chain::UnaryDone done) {
    done({std::make_unique<pb::SearchTvReplay>(), {}});
  };
}

void RunCalls(benchmark::State& state, const chain::UnaryHandler& chain) {
  auto [ctx, cancel] = Context::ForCall({"127.0.0.1:50000", {}, std::nullopt});
  auto req = std::make_shared<pb::SearchTvReq>();
  req->set_tvname("CCTV-5 sports");
  int64_t answered = 0;
  chain::UnaryDone done = [&answered](chain::UnaryOutcome) { ++answered; };
  for (auto _ : state) chain(ctx, req, done);
  state.counters["answered"] = static_cast<double>(answered) / state.iterations();
  cancel();
}

void BM_HandlerAlone(benchmark::State& state) { RunCalls(state, Inline()); }
BENCHMARK(BM_HandlerAlone);

// An implementation that answers at once, called through its service descriptor as the
// server calls it: what the descriptor adds to a call.
class InlineCenter : public pb::UnimplementedQuarnelCenterServer {
 public:
  void SearchTv(const ContextPtr&, const pb::SearchTvReq&,
                pb::Answer<pb::SearchTvReplay> answer) override {
    answer(std::make_unique<pb::SearchTvReplay>(), {});
  }
};

void BM_DescribedMethod(benchmark::State& state) {
  chain::ServiceDesc desc = pb::QuarnelCenterServiceDesc(std::make_shared<InlineCenter>());
  RunCalls(state, desc.methods[0].call);
}
BENCHMARK(BM_DescribedMethod);

void BM_TimeoutLink(benchmark::State& state) {
  RunCalls(state, chain::ChainUnary({UnaryTimeoutInterceptor(std::chrono::seconds(2), {})},
                                    {"/pb.QuarnelCenter/SearchTv"}, Inline()));
}
BENCHMARK(BM_TimeoutLink);

// Recovery, statistics, breaker, shedding and timeout, as the default settings chain them
// (tracing and metrics belong to their own facilities).
void BM_DefaultChain(benchmark::State& state) {
  auto sink = std::make_shared<DropSink>();
  log::test_hooks::InstallSinks({sink, sink, sink, sink, sink}, Duration(0));
  auto stats = std::make_shared<stat::RequestStats>("bench");
  chain::UnaryHandler chain = chain::ChainUnary(
      {UnaryRecoverInterceptor(), UnaryStatInterceptor(stats, StatConf{}),
       UnaryBreakerInterceptor(std::make_shared<BreakerRegistry>()), UnarySheddingInterceptor(),
       UnaryTimeoutInterceptor(std::chrono::seconds(2), {})},
      {"/pb.QuarnelCenter/SearchTv"}, Inline());
  RunCalls(state, chain);
  stats->Take();
  log::test_hooks::ResetFacility();
}
BENCHMARK(BM_DefaultChain);

}  // namespace
}  // namespace quarnel::frame
