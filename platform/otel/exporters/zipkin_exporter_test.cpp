// The Zipkin exporter against an HTTP endpoint of the test's: the v2 JSON it posts.
#include "platform/otel/exporters/zipkin_exporter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/otel/exporters/receivers_testing.h"
#include "platform/otel/exporters/sample_spans_testing.h"

namespace otel::exporter::zipkin {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Sends two sample spans through a real HTTP POST and compares the parsed body, so key order and
// spacing don't matter, while a missing or extra key fails the test.
TEST(ZipkinExporterTest, PostsV2Json) {
  testing::HttpReceiver receiver(202);
  std::string error;
  auto exporter = NewZipkinExporter({receiver.url("/api/v2/spans")}, &error);
  ASSERT_NE(exporter, nullptr) << error;
  auto spans = testing::SampleSpans();
  // The ids are read before Export, which is allowed to move the spans out and leave null pointers
  // in the vector.
  std::string span_id = spans[0]->GetSpanContext().span_id().ToHex();
  std::string root_trace = spans[1]->GetSpanContext().trace_id().ToHex();
  std::string root_id = spans[1]->GetSpanContext().span_id().ToHex();
  auto result = exporter->Export(spans, std::chrono::steady_clock::now() + 10s);
  ASSERT_TRUE(result.ok) << result.error;

  auto got = receiver.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/api/v2/spans");
  EXPECT_EQ(got[0].headers.find("content-type")->second, "application/json");
  json body = json::parse(got[0].body);
  // Times are microseconds since the epoch: the annotations fall 100 and 1400 after the start,
  // inside the duration of 1500. Number and status attributes are expected as text, so the port is
  // "52000" and not 52000.
  json server = {
      {"traceId", "4bf92f3577b34da6a3ce929d0e0e4736"},
      {"id", span_id},
      {"parentId", "00f067aa0ba902b7"},
      {"name", "pb.QuarnelCenter/SearchTv"},
      {"kind", "SERVER"},
      {"timestamp", 1700000000123456},
      {"duration", 1500},
      {"localEndpoint", {{"serviceName", "quarnel-test"}}},
      {"annotations",
       {{{"timestamp", 1700000000123556},
         {"value", R"("message": {"message.type":"RECEIVED","message.id":1,)"
                   R"("message.uncompressed_size":12})"}},
        {{"timestamp", 1700000000124856},
         {"value",
          R"("message": {"message.type":"SENT","message.id":1,"message.uncompressed_size":12})"}}}},
      {"tags",
       {{"rpc.system", "grpc"},
        {"rpc.service", "pb.QuarnelCenter"},
        {"rpc.method", "SearchTv"},
        {"net.peer.ip", "127.0.0.1"},
        {"net.peer.port", "52000"},
        {"rpc.grpc.status_code", "5"},
        {"otel.scope.name", "quarnel"},
        {"otel.library.name", "quarnel"},
        {"otel.status_code", "ERROR"},
        {"error", "not here"}}},
  };
  // A span without a parent, events or a set status: "parentId", "annotations" and
  // "otel.status_code" must be absent, not null or empty, and an internal span has no "kind".
  json root = {
      {"traceId", root_trace},
      {"id", root_id},
      {"name", "root"},
      {"timestamp", 1700000000123456},
      {"duration", 2000},
      {"localEndpoint", {{"serviceName", "quarnel-test"}}},
      {"tags",
       {{"flag", "true"},
        {"ratio", "0.25"},
        {"otel.scope.name", "quarnel"},
        {"otel.library.name", "quarnel"}}},
  };
  // Array comparison is ordered, so the spans must be posted in the order they were given.
  EXPECT_EQ(body, json::array({server, root})) << body.dump(2);
}

// A host and port alone must be reported as lacking a scheme, rather than "localhost" being taken
// for one.
TEST(ZipkinExporterTest, NeedsAnHttpUrl) {
  std::string error;
  EXPECT_EQ(NewZipkinExporter({"localhost:9411"}, &error), nullptr);
  EXPECT_EQ(error, "invalid URL: missing scheme");
  EXPECT_EQ(NewZipkinExporter({"udp://host:9411"}, &error), nullptr);
  EXPECT_THAT(error, ::testing::HasSubstr("the scheme must be http or https"));
}

}  // namespace
}  // namespace otel::exporter::zipkin
