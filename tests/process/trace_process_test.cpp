// Tracing in the real binary: the propagator in place from the start, the agent started by
// the service setup (Telemetry.Name defaulting to Name), the span exported and its ids in
// the call's log line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "common/db/testing.h"
#include "grpc/health/v1/health.grpc.pb.h"
#include "tests/process/quarnel_process.h"

namespace quarnel::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(TraceProcessTest, ACallIsTracedUnderTheCallersTraceAndLoggedWithItsIds) {
  auto server = db::testing::TestServer::FromEnvironment();
  if (!server) GTEST_SKIP() << "needs the test database server";
  TempDir dir;
  std::string spans_path = dir.path() + "/spans.json";
  // The child inherits this: export within 50 ms instead of 5 s.
  setenv("OTEL_BSP_SCHEDULE_DELAY", "50", 1);
  QuarnelProcess process(dir,
                         "Name: traced\nListenOn: 127.0.0.1:{port}\nTelemetry:\n"
                         "  Endpoint: " +
                             spans_path +
                             "\n  Batcher: file\n"
                             "DB:\n  DataSource: \"" +
                             server->Dsn("") +
                             "\"\n"
                             "HealthyFilter: []\n");
  unsetenv("OTEL_BSP_SCHEDULE_DELAY");
  ASSERT_TRUE(process.ready()) << process.child().Stderr();

  auto health = grpc::health::v1::Health::NewStub(process.Channel());
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + 10s);
  ctx.AddMetadata("traceparent", "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01");
  grpc::health::v1::HealthCheckRequest req;
  grpc::health::v1::HealthCheckResponse resp;
  ASSERT_TRUE(health->Check(&ctx, req, &resp).ok());

  json span;
  for (int i = 0; i < 200 && span.is_null(); ++i) {
    std::ifstream in(spans_path);
    std::string line;
    if (std::getline(in, line)) {
      span = json::parse(line);
    } else {
      std::this_thread::sleep_for(50ms);
    }
  }
  ASSERT_FALSE(span.is_null()) << "no span exported\n" << process.child().Stderr();
  EXPECT_EQ(span["Name"], "grpc.health.v1.Health/Check");
  EXPECT_EQ(span["SpanContext"]["TraceID"], "4bf92f3577b34da6a3ce929d0e0e4736");
  EXPECT_EQ(span["Parent"]["SpanID"], "00f067aa0ba902b7");
  bool named = false;
  for (const auto& a : span["Resource"]) {
    named = named || (a["Key"] == "service.name" && a["Value"]["Value"] == "traced");
  }
  EXPECT_TRUE(named) << span["Resource"].dump();

  // The call's info line, among the JSON lines on standard output.
  json logged;
  std::istringstream out(process.child().Stdout());
  for (std::string line; std::getline(out, line);) {
    if (line.starts_with("{") && line.find("/grpc.health.v1.Health/Check") != std::string::npos) {
      logged = json::parse(line);
    }
  }
  ASSERT_FALSE(logged.is_null()) << process.child().Stdout();
  EXPECT_EQ(logged["trace"], "4bf92f3577b34da6a3ce929d0e0e4736");
  EXPECT_EQ(logged["span"], span["SpanContext"]["SpanID"]);
}

}  // namespace
}  // namespace quarnel::testing
