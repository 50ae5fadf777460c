// The drain that keeps callers whole, through the real binary registered in etcd, with the
// development server's health route, gRPC health, a trace exporter and a remote report: after
// SIGTERM both health surfaces say not serving at once, the entry is gone while the server
// still takes calls, calls made then succeed, and the process ends with the partial minute's
// statistics reported and its spans exported.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "grpc/health/v1/health.grpc.pb.h"
#include "model/testing.h"
#include "platform/etcd/client.h"
#include "quarnel.grpc.pb.h"
#include "tests/process/http_testing.h"
#include "tests/process/registration_testing.h"
#include "tests/process/scratch_service.h"
#include "tests/support/report_receiver.h"

namespace quarnel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using grpc::health::v1::HealthCheckResponse;

// Whether a new TCP connection to 127.0.0.1:`port` is accepted right now.
bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// A call on a connection of its own, so that it shows whether the server still takes new
// connections, not only calls on one it had accepted.
grpc::Status SearchTvOnANewConnection(const std::string& address) {
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  auto stub = pb::QuarnelCenter::NewStub(
      grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), args));
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + 5s);
  pb::SearchTvReq req;
  req.set_tvname("grace");
  pb::SearchTvReplay reply;
  return stub->SearchTv(&ctx, req, &reply);
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

TEST(DrainCallersTest, NotReadyWithdrawnServedThroughTheGraceThenReported) {
  auto db_server = db::testing::TestServer::FromEnvironment();
  auto etcd_addr = EtcdEnv("QUARNEL_ETCD_ADDR");
  if (!db_server || !etcd_addr) GTEST_SKIP() << "needs the test database and etcd";
  const std::string key = UniqueEtcdPrefix("/");
  const int dev_port = FreePort();
  ReportReceiver receiver;
  TempDir spans_dir;
  const std::string spans = spans_dir.path() + "/spans.json";
  // The child inherits this: its batch processor would hold the spans for a minute, so only
  // the drain's flush exports them.
  setenv("OTEL_BSP_SCHEDULE_DELAY", "60000", 1);
  ScratchService service(*db_server,
                         "Name: drain-callers\nListenOn: 127.0.0.1:{port}\nLog:\n  Level: info\n"
                         "Etcd:\n  Hosts: [" +
                             *etcd_addr + "]\n  Key: " + key +
                             "\n"
                             "DevServer:\n  Host: 127.0.0.1\n  Port: " +
                             std::to_string(dev_port) +
                             "\n  HealthResponse: serving\n"
                             "Telemetry:\n  Endpoint: " +
                             spans + "\n  Batcher: file\nMetricsUrl: " + receiver.Url() + "\n");
  unsetenv("OTEL_BSP_SCHEDULE_DELAY");
  ASSERT_TRUE(service.ready()) << service.child().Stderr();
  QuarnelProcess& process = service.process();
  ASSERT_TRUE(WaitForHttp(dev_port));

  // Serving: both surfaces ready, the entry in etcd, a few calls counted and traced.
  HttpReply health = Get(dev_port, "/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "serving");
  auto entries = EtcdGetPrefix(*etcd_addr, key + "/");
  ASSERT_TRUE(entries && entries->size() == 1u);
  EXPECT_EQ(entries->front().value, process.address());
  constexpr int kCallsBefore = 5;
  for (int i = 0; i < kCallsBefore; ++i) {
    ASSERT_TRUE(SearchTvOnANewConnection(process.address()).ok());
  }

  auto health_stub = grpc::health::v1::Health::NewStub(process.Channel());
  grpc::ClientContext watch_ctx;
  watch_ctx.set_deadline(std::chrono::system_clock::now() + 30s);
  auto watch = health_stub->Watch(&watch_ctx, grpc::health::v1::HealthCheckRequest());
  HealthCheckResponse status;
  ASSERT_TRUE(watch->Read(&status));
  EXPECT_EQ(status.status(), HealthCheckResponse::SERVING);

  std::unique_ptr<etcd::Client> etcd;
  ASSERT_TRUE(etcd::Client::New({.endpoints = {*etcd_addr}}, &etcd).ok());
  std::vector<etcd::KeyValue> kvs;
  int64_t revision = 0;
  ASSERT_TRUE(etcd->GetPrefix(key + "/", &kvs, &revision).ok());
  std::atomic<bool> deleted{false};
  auto watcher = etcd->WatchPrefix(key + "/", revision + 1, [&](const auto& events) {
    for (const etcd::WatchEvent& e : events) {
      if (e.type == etcd::WatchEvent::Type::kDelete) deleted = true;
    }
  });

  const auto signalled = Clock::now();
  ASSERT_EQ(kill(service.child().pid(), SIGTERM), 0);

  // gRPC health turns NOT_SERVING, and by then the HTTP route says the same.
  ASSERT_TRUE(watch->Read(&status));
  const auto not_serving = Clock::now();
  EXPECT_EQ(status.status(), HealthCheckResponse::NOT_SERVING);
  health = Get(dev_port, "/healthz");
  EXPECT_EQ(health.status, 503);
  EXPECT_EQ(health.body, "Service Unavailable");

  // The entry goes, and calls on new connections still succeed after that.
  ASSERT_TRUE(Eventually([&] { return deleted.load(); }, 5s));
  const auto gone = Clock::now();
  EXPECT_TRUE(SearchTvOnANewConnection(process.address()).ok());
  {
    auto stub = pb::QuarnelCenter::NewStub(process.Channel());
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + 5s);
    pb::UpdateTvReq req;
    req.set_name("grace");
    req.set_url("http://grace/1");
    pb::UpdateTvReplay reply;
    EXPECT_TRUE(stub->UpdateTv(&ctx, req, &reply).ok());
  }
  const auto served = Clock::now();

  // Then the listener closes and the process ends by the signal.
  ASSERT_TRUE(Eventually([&] { return !Accepts(process.port()); }, 15s));
  const auto refusing = Clock::now();
  ASSERT_TRUE(service.child().Wait(30s).has_value());
  const auto ended = Clock::now();
  EXPECT_EQ(service.child().TermSignal(), SIGTERM);
  EXPECT_GT(refusing, served);

  // The partial minute's statistics: the remote report of every call, then its stat line.
  const std::vector<std::string> reports = receiver.Bodies();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find(R"("name":"drain-callers")"), std::string::npos) << reports[0];
  const std::string out = service.child().Stdout();
  const size_t stopping = out.find("Stopping rpc server at " + process.address());
  const size_t withdrew = out.find("etcd publisher withdrew " + key + "/");
  const size_t refused = out.find("Refusing new calls at " + process.address());
  const size_t stat = out.find("(drain-callers) - qps: ");
  const size_t stopped = out.find("Stopped rpc server at " + process.address() + " in ");
  ASSERT_NE(stopping, std::string::npos) << out;
  EXPECT_LT(stopping, withdrew);
  EXPECT_LT(withdrew, refused);
  EXPECT_LT(refused, stat);
  EXPECT_LT(stat, stopped);
  EXPECT_NE(stopped, std::string::npos) << out.substr(stopping);

  // Every call's span was exported by the drain (health watch and checks included).
  std::string exported = ReadFile(spans);
  EXPECT_GE(Occurrences(exported, "\"Name\":\"pb.QuarnelCenter/SearchTv\""),
            static_cast<size_t>(kCallsBefore + 1))
      << exported.substr(0, 400);
  EXPECT_EQ(Occurrences(exported, "\"Name\":\"pb.QuarnelCenter/UpdateTv\""), 1u);

  // The report acknowledged during the grace landed.
  EXPECT_EQ(SelectRows(*db_server, "SELECT url FROM " + service.Table("tvs")),
            std::vector<std::string>{"http://grace/1"});

  std::printf(
      "drain timeline after SIGTERM: health not serving %.1f ms, entry gone %.1f ms, "
      "a call served %.1f ms, new connections refused %.1f ms, ended %.1f ms\n",
      Ms(not_serving - signalled), Ms(gone - signalled), Ms(served - signalled),
      Ms(refusing - signalled), Ms(ended - signalled));
}

}  // namespace
}  // namespace quarnel::testing
