// The health service through the real server: Check and Watch, the end of serving, and
// the chains its calls pass.
#include <gtest/gtest.h>

#include "frame/interceptors/breaker.h"
#include "grpc/health/v1/health.grpc.pb.h"
#include "tests/chain/chain_testing.h"

namespace quarnel::testing {
namespace {

using grpc::health::v1::Health;
using grpc::health::v1::HealthCheckRequest;
using grpc::health::v1::HealthCheckResponse;

class HealthTest : public ::testing::Test {
 protected:
  LogCapture logs_;
};

grpc::Status Check(Health::Stub& stub, const std::string& service, HealthCheckResponse* resp) {
  grpc::ClientContext ctx;
  HealthCheckRequest req;
  req.set_service(service);
  return stub.Check(&ctx, req, resp);
}

TEST_F(HealthTest, CheckAnswersFromTheTable) {
  struct Case {
    const char* service;
    grpc::StatusCode code;
    const char* message;
  } cases[] = {
      {"", grpc::StatusCode::OK, ""},
      {"pb.QuarnelCenter", grpc::StatusCode::NOT_FOUND, "unknown service"},
  };
  TestServer ts(DefaultServerConf());
  auto stub = Health::NewStub(ts.Channel());
  for (const auto& c : cases) {
    HealthCheckResponse resp;
    grpc::Status st = Check(*stub, c.service, &resp);
    EXPECT_EQ(st.error_code(), c.code) << c.service;
    EXPECT_EQ(st.error_message(), c.message) << c.service;
    if (st.ok()) {
      EXPECT_EQ(resp.status(), HealthCheckResponse::SERVING);
    }
  }
  // Check passes the unary chain: the statistics link logs it.
  int logged = 0;
  for (const auto& line : logs_.Lines("info")) {
    std::string content = line["content"];
    if (content.ends_with(" - /grpc.health.v1.Health/Check - {}")) ++logged;
  }
  EXPECT_EQ(logged, 1);
}

TEST_F(HealthTest, AbsentWhenSwitchedOff) {
  frame::RpcServerConf conf = DefaultServerConf();
  conf.Health = false;
  TestServer ts(conf);
  auto stub = Health::NewStub(ts.Channel());
  HealthCheckResponse resp;
  grpc::Status st = Check(*stub, "", &resp);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(st.error_message(), "unknown service grpc.health.v1.Health");
}

TEST_F(HealthTest, WatchSeesTheEndOfServing) {
  auto trail = std::make_shared<Trail>();
  TestServer ts(DefaultServerConf(), nullptr, [trail](frame::rpc::RpcServer& server) {
    server.SetChainHooks({nullptr, RecordingStreamLink(trail, "trace"), nullptr});
  });
  auto stub = Health::NewStub(ts.Channel());

  grpc::ClientContext unknown_ctx;
  HealthCheckRequest unknown_req;
  unknown_req.set_service("nope");
  auto unknown = stub->Watch(&unknown_ctx, unknown_req);
  HealthCheckResponse resp;
  ASSERT_TRUE(unknown->Read(&resp));
  EXPECT_EQ(resp.status(), HealthCheckResponse::SERVICE_UNKNOWN);
  unknown_ctx.TryCancel();
  unknown->Finish().IgnoreError();

  grpc::ClientContext ctx;
  auto watch = stub->Watch(&ctx, HealthCheckRequest());
  ASSERT_TRUE(watch->Read(&resp));
  EXPECT_EQ(resp.status(), HealthCheckResponse::SERVING);

  // Serving ends: the watcher is told, then its watch is ended, so the graceful stop does
  // not wait for a caller that would never leave.
  ts.server().EndServing(frame::Error::Plain("accept failed"));
  ASSERT_TRUE(watch->Read(&resp));
  EXPECT_EQ(resp.status(), HealthCheckResponse::NOT_SERVING);
  EXPECT_FALSE(watch->Read(&resp));
  grpc::Status ended = watch->Finish();
  EXPECT_EQ(ended.error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(ended.error_message(), "the server is stopping");
  EXPECT_EQ(ts.EndServing().text(), "accept failed");

  // Watch passes the stream chain.
  auto events = trail->Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0], "trace in /grpc.health.v1.Health/Watch");
}

}  // namespace
}  // namespace quarnel::testing
