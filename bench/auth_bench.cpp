// What the authorisation link costs a call whose app token is cached: the metadata
// look-ups, the cache's lock, a constant-time comparison and the call of the rest, alone
// and from two threads at once (the transport's threads share the cache). No Redis is
// needed: the cache is filled directly and the client, which connects on first use, is
// never used.
#include <benchmark/benchmark.h>

#include <memory>

#include "frame/conf/settings.h"
#include "frame/interceptors/auth_interceptor.h"
#include "frame/interceptors/authenticator.h"
#include "quarnel.pb.h"

namespace quarnel::frame {
namespace {

namespace chain = frame::chain;
using interceptors::Authenticator;
using interceptors::TokenCache;

constexpr char kToken[] = "5f0c2ab4-token-of-the-benchmark-app";

std::shared_ptr<Authenticator> WarmAuthenticator() {
  RedisConf redis{"127.0.0.1:6379", "node", "", false, true, Duration::zero(), "app-tokens"};
  static std::shared_ptr<Authenticator> auth = [&] {
    auto made = Authenticator::New(redis, false);
    if (!made.ok()) throw std::runtime_error(made.error().text());
    std::shared_ptr<Authenticator> a = std::move(made).value();
    // A few other apps, so the map is not a single entry.
    for (int i = 0; i < 64; ++i) {
      std::string app = i == 0 ? "bench-app" : "app-" + std::to_string(i);
      (void)a->cache().Await(app, {Context::Background(), [](const TokenCache::Lookup&) {}});
      a->cache().Finish(app, TokenCache::Lookup(std::string(kToken)));
    }
    return a;
  }();
  return auth;
}

void BM_AuthLinkWarmCache(benchmark::State& state) {
  chain::UnaryHandler chain = chain::ChainUnary(
      {interceptors::UnaryAuthInterceptor(WarmAuthenticator())}, {"/pb.QuarnelCenter/SearchTv"},
      [](const ContextPtr&, const chain::RequestPtr&, chain::UnaryDone done) {
        done({std::make_unique<pb::SearchTvReplay>(), {}});
      });
  auto [ctx, cancel] = Context::ForCall(
      {"127.0.0.1:50000",
       {{"user-agent", "grpc-c++/1.51.1"}, {"app", "bench-app"}, {"token", kToken}},
       std::nullopt});
  auto req = std::make_shared<pb::SearchTvReq>();
  int64_t admitted = 0;
  chain::UnaryDone done = [&admitted](chain::UnaryOutcome outcome) {
    if (outcome.error.ok()) ++admitted;
  };
  for (auto _ : state) chain(ctx, req, done);
  state.counters["admitted"] = static_cast<double>(admitted) / state.iterations();
  cancel();
}
BENCHMARK(BM_AuthLinkWarmCache)->Threads(1)->Threads(2)->UseRealTime();

}  // namespace
}  // namespace quarnel::frame
