// The tracing agent: exporter failures, one agent per endpoint, each exporter reached
// through its Batcher, credentials in a collector URL, a dead collector and a full queue
// (and their counters in the metrics), with calls served throughout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "frame/metrics/registry.h"
#include "frame/trace/agent.h"
#include "frame/trace/test_hooks.h"
#include "platform/otel/exporters/receivers_testing.h"
#include "tests/chain/trace_testing.h"

namespace quarnel::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::vector<std::string> ErrorContents(LogCapture& logs) {
  std::vector<std::string> contents;
  for (const auto& line : logs.Lines("error")) contents.push_back(line["content"]);
  return contents;
}

// The info lines that name the exporter tracing uses.
std::vector<std::string> ExporterLines(LogCapture& logs) {
  std::vector<std::string> contents;
  for (const auto& line : logs.Lines("info")) {
    std::string content = line["content"];
    if (content.starts_with("Starting trace exporter ")) contents.push_back(content);
  }
  return contents;
}

// The value a scrape gives the unlabelled counter `name`; -1 when it is not exposed.
double Scraped(const std::string& name) {
  for (const auto& family : frame::metrics::Gather()) {
    if (family.name == name && family.metric.size() == 1) return family.metric[0].counter.value;
  }
  return -1;
}

TEST_F(TraceTest, AnExporterThatCannotBeMadeIsAnErrorLineAndInstallsNothing) {
  frame::TelemetryConf unknown = FileTelemetry();
  unknown.Batcher = "nope";
  frame::trace::StartAgent(unknown);
  frame::TelemetryConf missing_dir = FileTelemetry();
  missing_dir.Endpoint = spans_path() + ".d/spans.json";
  {
    TestServer ts(DefaultServerConf(), nullptr, nullptr, ServiceWith(missing_dir));
    EXPECT_THAT(ErrorContents(logs_),
                ::testing::ElementsAre("unknown exporter: nope",
                                       "file exporter endpoint error: open " +
                                           missing_dir.Endpoint + ": No such file or directory"));
    // Served calls keep the caller's identity only.
    auto stub = ts.Stub();
    ASSERT_TRUE(SearchTvWith(*stub, "ok", {{"traceparent", CallerTraceparent()}}).ok());
    ASSERT_TRUE(SearchTvWith(*stub, "ok", {}).ok());
    auto lines = CallLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["trace"], kCallerTraceId);
    EXPECT_EQ(lines[0]["span"], kCallerSpanId);
    EXPECT_FALSE(lines[1].contains("trace"));
  }
  // A failed endpoint is not recorded: a working Batcher for it still starts.
  EXPECT_FALSE(std::ifstream(spans_path()).good());
  frame::trace::StartAgent(FileTelemetry());
  EXPECT_TRUE(std::ifstream(spans_path()).good());
}

TEST_F(TraceTest, OneAgentPerEndpoint) {
  frame::TelemetryConf first = FileTelemetry();
  first.Name = "first";
  frame::TelemetryConf second = first;
  second.Name = "second";
  frame::trace::StartAgent(first);
  frame::trace::StartAgent(second);  // the same endpoint: nothing happens
  TestServer ts(DefaultServerConf(), nullptr, nullptr, ServiceWith(first));
  auto stub = ts.Stub();
  ASSERT_TRUE(SearchTvWith(*stub, "ok", {}).ok());
  auto spans = ExportedSpans();
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_THAT(AttributeTexts(spans[0]["Resource"]), ::testing::Contains("service.name=first"));
  EXPECT_THAT(ExporterLines(logs_),
              ::testing::ElementsAre("Starting trace exporter file at " + spans_path()));
}

// An endpoint that could only fail at every export fails the exporter's creation, in one
// error line that never shows a password written into the endpoint.
TEST_F(TraceTest, UnusableEndpointsAreOneErrorLineAtStart) {
  struct Case {
    std::string batcher, endpoint, error;
  };
  const Case cases[] = {
      {"zipkin", "http://admin:s3cret@zipkin:port/api/v2/spans",
       R"(cannot create the zipkin exporter for "http://admin:******@zipkin:port/api/v2/spans": )"
       "invalid URL: invalid port"},
      {"jaeger", "grpc://127.0.0.1:14250",
       R"(cannot create the jaeger exporter for "grpc://127.0.0.1:14250": )"
       "invalid collector URL: the scheme must be udp, http or https"},
      {"otlphttp", "http://127.0.0.1:4318",
       R"(cannot create the otlphttp exporter for "http://127.0.0.1:4318": )"
       "otlphttp endpoint: expected host:port, without a scheme"},
      {"otlpgrpc", "http://127.0.0.1:4317",
       R"(cannot create the otlpgrpc exporter for "http://127.0.0.1:4317": )"
       "otlpgrpc endpoint: expected host:port, without a scheme"},
      {"otlpgrpc", "tv:s3cret@127.0.0.1:4317",
       R"(cannot create the otlpgrpc exporter for "tv:******@127.0.0.1:4317": otlpgrpc )"
       "endpoint: user information is not supported (send credentials in OtlpHeaders)"},
  };
  for (const Case& c : cases) {
    frame::TelemetryConf t;
    t.Batcher = c.batcher;
    t.Endpoint = c.endpoint;
    t.Sampler = 1;
    frame::trace::StartAgent(t);
    auto errors = ErrorContents(logs_);
    ASSERT_FALSE(errors.empty()) << c.endpoint;
    EXPECT_EQ(errors.back(), c.error);
  }
  EXPECT_EQ(ErrorContents(logs_).size(), std::size(cases));
  EXPECT_THAT(ExporterLines(logs_), ::testing::IsEmpty());
  for (const auto& line : logs_.Lines()) EXPECT_THAT(line.dump(), Not(HasSubstr("s3cret")));
}

TEST_F(TraceTest, CredentialsInTheCollectorUrlGoAsBasicAuthorisation) {
  otel::testing::HttpReceiver zipkin(202);
  frame::TelemetryConf t;
  t.Batcher = "zipkin";
  t.Endpoint = "http://tv:s3cret@127.0.0.1:" + std::to_string(zipkin.port()) + "/api/v2/spans";
  t.Sampler = 1;
  TestServer ts(DefaultServerConf(), nullptr, nullptr, ServiceWith(t));
  ASSERT_TRUE(SearchTvWith(*ts.Stub(), "ok", {}).ok());
  ASSERT_TRUE(frame::trace::FlushSpans(std::chrono::steady_clock::now() + 10s));
  auto got = zipkin.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].headers.find("authorization")->second, "Basic dHY6czNjcmV0");  // tv:s3cret
  EXPECT_THAT(
      ExporterLines(logs_),
      ::testing::ElementsAre("Starting trace exporter zipkin at http://tv:******@127.0.0.1:" +
                             std::to_string(zipkin.port()) + "/api/v2/spans"));
  for (const auto& line : logs_.Lines()) EXPECT_THAT(line.dump(), Not(HasSubstr("s3cret")));
}

TEST_F(TraceTest, EachBatcherReachesItsCollector) {
  otel::testing::UdpReceiver agent;
  otel::testing::HttpReceiver http(202);
  otel::testing::GrpcTraceReceiver grpc_collector;
  std::string http_host = "127.0.0.1:" + std::to_string(http.port());
  struct Case {
    std::string batcher, endpoint, path;
  };
  const Case cases[] = {
      {"jaeger", "udp://127.0.0.1:" + std::to_string(agent.port()), ""},
      {"jaeger", http.url("/api/traces"), "/api/traces"},
      {"zipkin", http.url("/api/v2/spans"), "/api/v2/spans"},
      {"otlpgrpc", grpc_collector.endpoint(), ""},
      {"otlphttp", http_host, "/v1/traces"},
  };
  size_t http_posts = 0;
  for (const Case& c : cases) {
    frame::trace::test_hooks::ResetAgents();
    frame::TelemetryConf t;
    t.Endpoint = c.endpoint;
    t.Batcher = c.batcher;
    t.Sampler = 1;
    t.OtlpHeaders = {{"X-Tenant", "tv"}};
    TestServer ts(DefaultServerConf(), nullptr, nullptr, ServiceWith(t));
    auto stub = ts.Stub();
    ASSERT_TRUE(SearchTvWith(*stub, "ok", {}).ok());
    ASSERT_TRUE(frame::trace::FlushSpans(std::chrono::steady_clock::now() + 10s));
    std::string body;
    if (c.endpoint.starts_with("udp://")) {
      body = agent.Receive(10s);
    } else if (c.batcher == "otlpgrpc") {
      auto got = grpc_collector.WaitFor(1);
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].headers.find("x-tenant")->second, "tv");
      body = got[0].body;
    } else {
      auto got = http.WaitFor(++http_posts);
      ASSERT_EQ(got.size(), http_posts) << c.batcher;
      EXPECT_EQ(got.back().path, c.path);
      if (c.batcher == "otlphttp") {
        EXPECT_EQ(got.back().headers.find("x-tenant")->second, "tv");
      }
      body = got.back().body;
    }
    // Every wire form carries the span name and the service name as they are.
    EXPECT_THAT(body, HasSubstr("pb.QuarnelCenter/SearchTv")) << c.batcher << " " << c.endpoint;
    EXPECT_THAT(body, HasSubstr("quarnel-test")) << c.batcher << " " << c.endpoint;
  }
}

TEST_F(TraceTest, ADeadCollectorGivesErrorLinesWhileCallsGoOn) {
  SetEnv("OTEL_BSP_SCHEDULE_DELAY", "20");
  SetEnv("OTEL_BSP_EXPORT_TIMEOUT", "2000");
  frame::TelemetryConf t;
  std::string endpoint = "127.0.0.1:" + std::to_string(otel::testing::ClosedPort());
  t.Endpoint = endpoint;
  t.Batcher = "otlpgrpc";
  t.Sampler = 1;
  TestServer ts(DefaultServerConf(), nullptr, nullptr, ServiceWith(t));
  auto stub = ts.Stub();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(SearchTvWith(*stub, "ok", {}).ok());
  std::vector<std::string> errors;
  for (int i = 0; i < 400 && errors.empty(); ++i) {
    errors = ErrorContents(logs_);
    if (errors.empty()) std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(errors.empty());
  EXPECT_THAT(errors[0], StartsWith("[otel] error: otlp grpc export to " + endpoint + ": code 14"));
  EXPECT_TRUE(SearchTvWith(*stub, "ok", {}).ok());
  // The failures are counted for the metrics; nothing was dropped.
  EXPECT_GE(Scraped("quarnel_trace_export_failures_total"), 1);
  EXPECT_EQ(Scraped("quarnel_trace_spans_dropped_total"), 0);
}

TEST_F(TraceTest, AFullQueueDropsSpansInsteadOfHoldingCalls) {
  SetEnv("OTEL_BSP_MAX_QUEUE_SIZE", "4");
  SetEnv("OTEL_BSP_MAX_EXPORT_BATCH_SIZE", "2");
  otel::testing::HttpReceiver stuck(200, /*hold=*/true);
  frame::TelemetryConf t;
  t.Endpoint = "127.0.0.1:" + std::to_string(stuck.port());
  t.Batcher = "otlphttp";
  t.Sampler = 1;
  {
    TestServer ts(DefaultServerConf(), nullptr, nullptr, ServiceWith(t));
    auto stub = ts.Stub();
    // The collector holds the first batch's export: the processor's thread waits in it. If
    // ending a span waited for room in the queue, these calls would never be answered.
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(SearchTvWith(*stub, "ok", {}).ok()) << i;
    EXPECT_EQ(stuck.WaitFor(1).size(), 1u);
    // 2 in the held export, 4 queued (2 more if the processor took its batch late).
    EXPECT_GE(frame::trace::DroppedSpans(), 22u);
    EXPECT_LE(frame::trace::DroppedSpans(), 26u);
    EXPECT_EQ(Scraped("quarnel_trace_spans_dropped_total"),
              static_cast<double>(frame::trace::DroppedSpans()));
  }
  stuck.Release();
}

}  // namespace
}  // namespace quarnel::testing
