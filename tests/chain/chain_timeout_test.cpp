// The timeout link through the real server: per-method limits, the caller's deadline, zero
// limits, and handlers left running after their call was answered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "frame/core/clock.h"
#include "frame/interceptors/breaker.h"
#include "frame/interceptors/shedding.h"
#include "tests/chain/chain_testing.h"

namespace quarnel::testing {
namespace {

using std::chrono::milliseconds;

class ChainTimeoutTest : public ::testing::Test {
 protected:
  // Timeout 200 ms; SearchTv may take 1 s, Auth has a zero limit; an entry without a
  // method is ignored.
  static frame::RpcServerConf Conf() {
    frame::RpcServerConf conf = DefaultServerConf();
    conf.Timeout = 200;
    conf.MethodTimeouts = {{"/pb.QuarnelCenter/SearchTv", milliseconds(100)},
                           {"", milliseconds(1)},
                           {"/pb.QuarnelCenter/SearchTv", milliseconds(1000)},
                           {"/pb.QuarnelCenter/Auth", milliseconds(0)}};
    return conf;
  }

  LogCapture logs_;
};

grpc::Status UpdateTv(pb::QuarnelCenter::Stub& stub, const std::string& script) {
  grpc::ClientContext ctx;
  pb::UpdateTvReq req;
  req.set_name(script);
  pb::UpdateTvReplay reply;
  return stub.UpdateTv(&ctx, req, &reply);
}

grpc::Status Auth(pb::QuarnelCenter::Stub& stub, const std::string& script) {
  grpc::ClientContext ctx;
  pb::AuthReq req;
  req.set_mac(script);
  pb::AuthReplay reply;
  return stub.Auth(&ctx, req, &reply);
}

TEST_F(ChainTimeoutTest, MethodLimitsAndTheDefault) {
  struct Case {
    const char* what;
    std::function<grpc::Status(pb::QuarnelCenter::Stub&)> call;
    grpc::StatusCode code;
  } cases[] = {
      // The later SearchTv entry counts: 1 s.
      {"SearchTv within its own limit", [](auto& s) { return SearchTv(s, "sleep:400:ok"); },
       grpc::StatusCode::OK},
      {"UpdateTv past the default limit", [](auto& s) { return UpdateTv(s, "sleep:400:ok"); },
       grpc::StatusCode::DEADLINE_EXCEEDED},
      // A zero limit answers at once, even for a handler that answers at once.
      {"Auth with a zero limit", [](auto& s) { return Auth(s, "ok"); },
       grpc::StatusCode::DEADLINE_EXCEEDED},
  };
  TestServer ts(Conf());
  auto stub = ts.Stub();
  for (const auto& c : cases) {
    grpc::Status st = c.call(*stub);
    EXPECT_EQ(st.error_code(), c.code) << c.what;
    if (c.code == grpc::StatusCode::DEADLINE_EXCEEDED) {
      EXPECT_EQ(st.error_message(), "context deadline exceeded") << c.what;
    }
  }
  // The handlers left running went on with their contexts cancelled.
  ts.center().WaitAllAnswered();
  EXPECT_TRUE(ts.center().LastContext()->Done());
}

TEST_F(ChainTimeoutTest, CallerDeadlineShorterThanTheLimit) {
  auto trail = std::make_shared<Trail>();
  TestServer ts(DefaultServerConf(), nullptr, [trail](frame::rpc::RpcServer& server) {
    server.SetChainHooks({RecordingLink(trail, "trace"), nullptr, nullptr});
  });
  auto stub = ts.Stub();
  const auto start = std::chrono::steady_clock::now();
  grpc::Status st = SearchTv(*stub, "sleep:1000:ok", milliseconds(100));
  EXPECT_EQ(st.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);

  // The server ended the call well before the handler's second was over: by its own timer
  // at the caller's deadline or, when the caller's cancellation (sent at the same moment)
  // arrives first, by that.
  std::string out;
  while (out.empty() && std::chrono::steady_clock::now() - start < milliseconds(3000)) {
    for (const auto& e : trail->Events()) {
      if (e.starts_with("trace out")) out = e;
    }
    if (out.empty()) std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(900));
  EXPECT_THAT(out, ::testing::AnyOf("trace out 4 context deadline exceeded",
                                    "trace out 1 context canceled"));
}

// Polls the trail every 10 ms for up to 5 s; the first trail event that starts with `prefix`.
std::string FirstEvent(const Trail& trail, const std::string& prefix) {
  for (int i = 0; i < 500; ++i) {
    for (const auto& e : trail.Events()) {
      if (e.starts_with(prefix)) return e;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  return "";
}

TEST_F(ChainTimeoutTest, CallerCancellationEndsTheCallAtOnce) {
  // Time stands still: only the cancellation can end the call.
  frame::FakeClock clock;
  frame::ScopedClock use(clock);
  frame::interceptors::ReportSheddingStat();  // the shedding counts start from zero
  auto trail = std::make_shared<Trail>();
  auto breakers = std::make_shared<frame::interceptors::BreakerRegistry>();
  TestServer ts(DefaultServerConf(), nullptr, [trail, breakers](frame::rpc::RpcServer& server) {
    server.SetChainHooks({RecordingLink(trail, "trace"), nullptr, nullptr, breakers});
  });
  auto stub = ts.Stub();
  grpc::ClientContext ctx;
  pb::SearchTvReq req;
  req.set_tvname("sleep:10000:ok");
  pb::SearchTvReplay reply;
  std::promise<grpc::Status> answered;
  stub->async()->SearchTv(&ctx, &req, &reply,
                          [&answered](grpc::Status st) { answered.set_value(std::move(st)); });
  ASSERT_NE(FirstEvent(*trail, "trace in"), "");
  for (int i = 0; i < 500 && !ts.center().LastContext(); ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_TRUE(ts.center().LastContext()) << "the handler never started";
  ctx.TryCancel();
  EXPECT_EQ(answered.get_future().get().error_code(), grpc::StatusCode::CANCELLED);

  // The server answered on its own while the handler still sleeps, and logged the call.
  EXPECT_EQ(FirstEvent(*trail, "trace out"), "trace out 1 context canceled");
  EXPECT_TRUE(ts.center().LastContext()->Err().Is(frame::Error::Kind::kCanceled));
  auto infos = logs_.Lines("info");
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_NE(infos[0]["content"].get<std::string>().find("/pb.QuarnelCenter/SearchTv"),
            std::string::npos);
  // An acceptable outcome for the breaker, a pass for shedding.
  auto h = breakers->Get("/pb.QuarnelCenter/SearchTv")->History();
  EXPECT_EQ(h.total, 1);
  EXPECT_EQ(h.accepts, 1);
  frame::interceptors::ReportSheddingStat();
  auto stats = logs_.Lines("stat");
  ASSERT_FALSE(stats.empty());
  EXPECT_EQ(stats.back()["content"],
            "(rpc) shedding_stat [1m], cpu: 0, total: 1, pass: 1, drop: 0");

  clock.Advance(std::chrono::seconds(10));
  ts.center().WaitAllAnswered();
}

TEST_F(ChainTimeoutTest, WithoutTheLinkNoLimitApplies) {
  frame::RpcServerConf conf = Conf();
  conf.Timeout = 0;  // removes the link, and MethodTimeouts with it
  TestServer ts(conf);
  auto stub = ts.Stub();
  EXPECT_TRUE(Auth(*stub, "ok").ok());
  EXPECT_TRUE(UpdateTv(*stub, "sleep:300:ok").ok());
  EXPECT_FALSE(ts.center().LastContext()->HasDeadline());
}

}  // namespace
}  // namespace quarnel::testing
