// The RPC metrics through the real server in this process, its metrics agent and a real
// Prometheus: the code of each kind of outcome, panics left out, the whole milliseconds and
// their buckets, and nothing recorded while the switch is off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "frame/core/clock.h"
#include "frame/metrics/registry.h"
#include "frame/metrics/switch.h"
#include "tests/chain/chain_testing.h"
#include "tests/process/http_testing.h"

namespace quarnel::testing {
namespace {

using ::testing::Contains;
using namespace std::chrono_literals;

// The metrics switch is process-wide and never turned off again: each case needs a process
// of its own, as ctest runs them.
#define SKIP_IF_SWITCHED_ON()                                                    \
  if (frame::metrics::Enabled()) {                                               \
    GTEST_SKIP() << "the metrics switch is already on in this process; run the " \
                    "case alone";                                                \
  }

// The server's settings without the breaker (so that a run of failures is not refused) and
// the timeout (whose deadlines would follow a fake clock).
frame::RpcServerConf Conf() {
  frame::RpcServerConf conf = DefaultServerConf();
  conf.Middlewares.Breaker = false;
  conf.Timeout = 0;
  return conf;
}

TEST(MetricsChainTest, NothingIsRecordedWhileTheSwitchIsOff) {
  SKIP_IF_SWITCHED_ON();
  LogCapture logs;
  TestServer ts(Conf());
  auto stub = ts.Stub();
  for (const char* script : {"ok", "status:5:missing", "error:boom"}) (void)SearchTv(*stub, script);
  for (const auto& family : frame::metrics::Gather()) {
    EXPECT_FALSE(family.name.starts_with("rpc_server_")) << family.name;
  }
}

TEST(MetricsChainTest, CodesDurationsAndPanicsAsPrometheusReadsThem) {
  SKIP_IF_SWITCHED_ON();
  LogCapture logs;
  // Time moves only inside the calls: by 0.9 ms in SearchTv, 1.999 ms in UpdateTv and 2 ms
  // in Auth, as measured by the metrics link outside.
  frame::FakeClock clock;
  frame::ScopedClock use_clock(clock);
  auto advancing = [&clock](const frame::ContextPtr& ctx, const frame::chain::RequestPtr& req,
                            const frame::chain::UnaryInfo& info,
                            const frame::chain::UnaryHandler& next, frame::chain::UnaryDone done) {
    const std::string& m = info.full_method;
    clock.Advance(m.ends_with("/SearchTv") ? 900us : m.ends_with("/UpdateTv") ? 1999us : 2000us);
    next(ctx, req, std::move(done));
  };

  const int agent = FreePort();
  frame::ServiceConf service = DefaultServiceConf();
  service.Prometheus = {"127.0.0.1", agent, "/metrics"};
  TestServer ts(
      Conf(), nullptr,
      [&](frame::rpc::RpcServer& server) { server.AddUnaryInterceptors({advancing}); }, service);
  EXPECT_THAT(ts.facilities().Probes().Names(), Contains("rpc-127.0.0.1:0"));
  EXPECT_TRUE(ts.facilities().Probes().Ready());

  struct Case {
    const char* script;
    grpc::StatusCode peer_sees;
  } cases[] = {
      {"ok", grpc::OK},
      {"status:5:missing", grpc::NOT_FOUND},
      {"error:boom", grpc::UNKNOWN},          // no status: counted as 2
      {"panic:boom", grpc::INTERNAL},         // not counted at all
      {"deadline", grpc::DEADLINE_EXCEEDED},  // the context's own errors by their codes
      {"canceled", grpc::CANCELLED},
  };
  auto stub = ts.Stub();
  for (const auto& c : cases) EXPECT_EQ(SearchTv(*stub, c.script).error_code(), c.peer_sees);
  {
    grpc::ClientContext ctx;
    pb::UpdateTvReq req;
    req.set_name("ok");
    pb::UpdateTvReplay reply;
    EXPECT_TRUE(stub->UpdateTv(&ctx, req, &reply).ok());
  }
  {
    grpc::ClientContext ctx;
    pb::AuthReq req;
    req.set_mac("ok");
    pb::AuthReplay reply;
    EXPECT_TRUE(stub->Auth(&ctx, req, &reply).ok());
  }

  ASSERT_TRUE(WaitForHttp(agent));
  auto samples = ParseExposition(Get(agent, "/metrics").body);
  auto code = [&](const char* method, const char* c) {
    std::string key = std::string("rpc_server_requests_code_total{code=\"") + c +
                      "\",method=\"/pb.QuarnelCenter/" + method + "\"}";
    return samples.contains(key) ? samples[key] : -1;
  };
  for (const char* c : {"0", "5", "2", "4", "1"}) EXPECT_EQ(code("SearchTv", c), 1) << c;
  EXPECT_EQ(code("SearchTv", "13"), -1);  // the panic
  auto bucket = [&](const char* method, const char* le) {
    return samples[std::string(
                       "rpc_server_requests_duration_ms_bucket{method=\"/pb.QuarnelCenter/") +
                   method + "\",le=\"" + le + "\"}"];
  };
  auto total = [&](const char* method, const char* what) {
    return samples[std::string("rpc_server_requests_duration_ms_") + what +
                   "{method=\"/pb.QuarnelCenter/" + method + "\"}"];
  };
  struct Timing {
    const char* method;
    double count, sum, le1, le2;
  } timings[] = {
      {"SearchTv", 5, 0, 5, 5},  // 0.9 ms is 0 whole milliseconds: in the bucket up to 1
      {"UpdateTv", 1, 1, 1, 1},  // 1.999 ms is 1: upper bounds are inclusive
      {"Auth", 1, 2, 0, 1},
  };
  for (const auto& t : timings) {
    SCOPED_TRACE(t.method);
    EXPECT_EQ(total(t.method, "count"), t.count);
    EXPECT_EQ(total(t.method, "sum"), t.sum);
    EXPECT_EQ(bucket(t.method, "1"), t.le1);
    EXPECT_EQ(bucket(t.method, "2"), t.le2);
    EXPECT_EQ(bucket(t.method, "+Inf"), t.count);
  }

  // The same series as a real Prometheus reads them from the agent.
  OwnPrometheus prometheus({"127.0.0.1:" + std::to_string(agent) + "/metrics"});
  ASSERT_TRUE(prometheus.ok());
  EXPECT_EQ(prometheus.WaitFor("rpc_server_requests_code_total{code=\"5\"}", 1, 1).size(), 1u);
  EXPECT_EQ(prometheus
                .WaitFor("rpc_server_requests_duration_ms_bucket{le=\"1\",method=\"/"
                         "pb.QuarnelCenter/SearchTv\"}",
                         1, 5)
                .size(),
            1u);
  EXPECT_EQ(prometheus.Query("rpc_server_requests_code_total{code=\"13\"}").size(), 0u);
}

}  // namespace
}  // namespace quarnel::testing
