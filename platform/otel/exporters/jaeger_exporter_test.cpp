// The Jaeger exporter against a UDP socket (the agent) and an HTTP endpoint (the
// collector) of the test's. Thrift's own reader would not be an independent check, so the
// bytes are compared with what the Thrift compact and binary encodings prescribe for the
// sample spans, written out here by hand.
#include "platform/otel/exporters/jaeger_exporter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/otel/exporters/receivers_testing.h"
#include "platform/otel/exporters/sample_spans_testing.h"

namespace otel::exporter::jaeger {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Bytes = std::string;

// --- Thrift compact protocol pieces ---
Bytes Varint(uint64_t v) {
  Bytes out;
  do {
    uint8_t b = v & 0x7F;
    v >>= 7;
    out += static_cast<char>(v ? b | 0x80 : b);
  } while (v);
  return out;
}
Bytes ZigzagI64(int64_t n) {
  return Varint((static_cast<uint64_t>(n) << 1) ^ static_cast<uint64_t>(n >> 63));
}
Bytes CompactString(const std::string& s) { return Varint(s.size()) + s; }

// --- Thrift binary protocol pieces ---
Bytes BigEndian(uint64_t v, int bytes) {
  Bytes out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}
Bytes Field(uint8_t type, uint16_t id) {
  return Bytes(1, static_cast<char>(type)) + BigEndian(id, 2);
}
Bytes BinaryString(const std::string& s) { return BigEndian(s.size(), 4) + s; }

// The reference's worked ids.
constexpr int64_t kTraceIdHigh = 5474458728733560230;  // 0x4bf92f3577b34da6
constexpr int64_t kTraceIdLow = -6643211197081565386;  // 0xa3ce929d0e0e4736
constexpr int64_t kParentSpanId = 67667974448284343;   // 0x00f067aa0ba902b7
constexpr int64_t kStartMicros = 1700000000123456;

int64_t SpanIdOf(const sdk::trace::SpanData& span) {
  uint64_t v = 0;
  for (uint8_t b : span.GetSpanContext().span_id().Bytes()) v = v << 8 | b;
  return static_cast<int64_t>(v);
}

TEST(JaegerExporterTest, SendsCompactEmitBatchDatagramsToTheAgent) {
  testing::UdpReceiver agent;
  std::string error;
  auto exporter = NewJaegerExporter({"udp://127.0.0.1:" + std::to_string(agent.port())}, &error);
  ASSERT_NE(exporter, nullptr) << error;
  auto spans = testing::SampleSpans();
  int64_t span_id = SpanIdOf(*spans[0]);
  auto result = exporter->Export(spans, std::chrono::steady_clock::now() + 10s);
  ASSERT_TRUE(result.ok) << result.error;
  Bytes datagram = agent.Receive();

  Bytes want = "\x82\x81";                         // compact protocol, ONEWAY call, version 1
  want += Varint(0) + CompactString("emitBatch");  // seq id, method
  want += "\x1c";                                  // argument 1: the Batch
  want += "\x1c";                                  // Batch.process
  want += "\x18" + CompactString("quarnel-test");  // Process.serviceName
  want += "\x19\x1c";                              // Process.tags: one Tag
  want +=
      "\x18" + CompactString("team") + "\x15" + ZigzagI64(0) + "\x18" + CompactString("tv") + '\0';
  want += '\0';        // end of Process
  want += "\x19\x2c";  // Batch.spans: two Spans
  want += "\x16" + ZigzagI64(kTraceIdLow);
  want += "\x16" + ZigzagI64(kTraceIdHigh);
  want += "\x16" + ZigzagI64(span_id);
  want += "\x16" + ZigzagI64(kParentSpanId);
  want += "\x18" + CompactString("pb.QuarnelCenter/SearchTv");
  want += "\x25" + ZigzagI64(1);             // flags (field 7): sampled
  want += "\x16" + ZigzagI64(kStartMicros);  // startTime
  want += "\x16" + ZigzagI64(1500);          // duration
  want += "\x19";                            // tags (field 10), a list...
  ASSERT_GE(datagram.size(), want.size());
  EXPECT_EQ(datagram.substr(0, want.size()), want);
  // A tag of the list: {key "rpc.grpc.status_code", vType LONG (3), vLong 5}.
  EXPECT_THAT(datagram, HasSubstr("\x18" + CompactString("rpc.grpc.status_code") + "\x15" +
                                  ZigzagI64(3) + "\x46" + ZigzagI64(5) + '\0'));
  // The status, and the event as a log whose fields end with {"event": "message"}.
  EXPECT_THAT(datagram, HasSubstr(CompactString("otel.status_description") + "\x15" + ZigzagI64(0) +
                                  "\x18" + CompactString("not here")));
  EXPECT_THAT(datagram, HasSubstr(CompactString("event") + "\x15" + ZigzagI64(0) + "\x18" +
                                  CompactString("message")));
}

TEST(JaegerExporterTest, SplitsBatchesToFitTheDatagramLimit) {
  testing::UdpReceiver agent;
  std::string error;
  std::string endpoint = "udp://127.0.0.1:" + std::to_string(agent.port());
  auto exporter = NewJaegerExporter({endpoint, 1500}, &error);
  ASSERT_NE(exporter, nullptr) << error;
  auto spans = testing::ManySpans(30);
  ASSERT_TRUE(exporter->Export(spans, sdk::trace::kNoDeadline).ok);
  // Every datagram within the limit; the span counts in their list headers add up.
  // Header, process and the spans field's own header come before the list header.
  size_t prefix = 2 + 1 + 10 + 2 + 1 + 13 + 2 + 1 + 5 + 2 + 1 + 3 + 1 + 1 + 1;
  int total = 0, datagrams = 0;
  while (total < 30) {
    Bytes d = agent.Receive(5s);
    ASSERT_FALSE(d.empty()) << "after " << total << " spans";
    EXPECT_LE(d.size(), 1500u);
    auto header = static_cast<uint8_t>(d[prefix]);
    ASSERT_EQ(header & 0x0F, 0x0C) << "a list of structs";
    total += header >> 4 == 0x0F ? static_cast<uint8_t>(d[prefix + 1]) : header >> 4;
    ++datagrams;
  }
  EXPECT_EQ(total, 30);
  EXPECT_GT(datagrams, 1);

  // A span that cannot fit a datagram on its own is dropped, and said so.
  auto tiny = NewJaegerExporter({endpoint, 300}, &error);
  auto result = tiny->Export(spans, sdk::trace::kNoDeadline);
  EXPECT_THAT(result.error, HasSubstr("30 spans too large for a datagram of 300 bytes"));
}

TEST(JaegerExporterTest, PostsBinaryBatchesToTheCollector) {
  testing::HttpReceiver collector(202);
  std::string error;
  auto exporter = NewJaegerExporter({collector.url("/api/traces?format=jaeger.thrift")}, &error);
  ASSERT_NE(exporter, nullptr) << error;
  auto spans = testing::SampleSpans();
  int64_t span_id = SpanIdOf(*spans[0]);
  auto result = exporter->Export(spans, std::chrono::steady_clock::now() + 10s);
  ASSERT_TRUE(result.ok) << result.error;
  auto got = collector.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/api/traces");
  EXPECT_EQ(got[0].headers.find("content-type")->second, "application/x-thrift");

  // The Batch struct alone: no message envelope.
  Bytes want = Field(0x0C, 1);                            // Batch.process
  want += Field(0x0B, 1) + BinaryString("quarnel-test");  // serviceName
  want += Field(0x0F, 2) + '\x0C' + BigEndian(1, 4);      // tags: one struct
  want += Field(0x0B, 1) + BinaryString("team") + Field(0x08, 2) + BigEndian(0, 4) +
          Field(0x0B, 3) + BinaryString("tv") + '\0';
  want += '\0';                                       // end of Process
  want += Field(0x0F, 2) + '\x0C' + BigEndian(2, 4);  // spans: two structs
  want += Field(0x0A, 1) + BigEndian(static_cast<uint64_t>(kTraceIdLow), 8);
  want += Field(0x0A, 2) + BigEndian(static_cast<uint64_t>(kTraceIdHigh), 8);
  want += Field(0x0A, 3) + BigEndian(static_cast<uint64_t>(span_id), 8);
  want += Field(0x0A, 4) + BigEndian(static_cast<uint64_t>(kParentSpanId), 8);
  want += Field(0x0B, 5) + BinaryString("pb.QuarnelCenter/SearchTv");
  want += Field(0x08, 7) + BigEndian(1, 4);
  want += Field(0x0A, 8) + BigEndian(static_cast<uint64_t>(kStartMicros), 8);
  want += Field(0x0A, 9) + BigEndian(1500, 8);
  ASSERT_GE(got[0].body.size(), want.size());
  EXPECT_EQ(got[0].body.substr(0, want.size()), want);
  // The error tag: {key "error", vType BOOL (2), vBool true}.
  EXPECT_THAT(got[0].body, HasSubstr(Field(0x0B, 1) + BinaryString("error") + Field(0x08, 2) +
                                     BigEndian(2, 4) + Field(0x02, 5) + '\x01' + '\0'));
}

TEST(JaegerExporterTest, BadEndpointsFailCreationAndAFailingCollectorIsReported) {
  std::string error;
  EXPECT_EQ(NewJaegerExporter({"udp://no-such-host.invalid:6831"}, &error), nullptr);
  EXPECT_THAT(error, HasSubstr("jaeger agent no-such-host.invalid:6831: "));
  EXPECT_EQ(NewJaegerExporter({"not a url"}, &error), nullptr);
  EXPECT_EQ(error, "invalid URL: missing scheme");
  // Only udp, http and https can ever export.
  EXPECT_EQ(NewJaegerExporter({"grpc://127.0.0.1:14250"}, &error), nullptr);
  EXPECT_EQ(error, "invalid collector URL: the scheme must be udp, http or https");

  testing::HttpReceiver failing(500);
  auto exporter = NewJaegerExporter({failing.url("/api/traces")}, &error);
  auto spans = testing::SampleSpans();
  auto result = exporter->Export(spans, std::chrono::steady_clock::now() + 10s);
  EXPECT_THAT(result.error, HasSubstr("jaeger: post http://127.0.0.1:"));
  EXPECT_THAT(result.error, HasSubstr("/api/traces: HTTP 500"));
}

}  // namespace
}  // namespace otel::exporter::jaeger
