// The OTLP exporters against a gRPC TraceService and an HTTP endpoint of the test's: the
// request decoded by protoc from our .proto files, the headers, and failures.
#include "platform/otel/exporters/otlp_exporter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "opentelemetry/proto/collector/trace/v1/trace_service.pb.h"
#include "platform/otel/exporters/receivers_testing.h"
#include "platform/otel/exporters/sample_spans_testing.h"

namespace otel::exporter::otlp {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Two lower-case digits a byte, the form in which the sample ids are written; buf holds the two
// digits and the terminating NUL.
std::string Hex(const std::string& bytes) {
  std::string hex;
  char buf[3];
  // Unsigned, because a negative char would be widened with leading ones: 0xf9 would print as
  // fffffff9, cut to "ff" by the buffer.
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    hex += buf;
  }
  return hex;
}

// The ids through the generated parser too (the random ones can only be checked so).
void ExpectIds(const std::string& body) {
  opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest parsed;
  // ASSERT leaves just this helper. ExpectSampleRequest still goes on to the protoc check, with
  // the failure recorded.
  ASSERT_TRUE(parsed.ParseFromString(body));
  const auto& spans = parsed.resource_spans(0).scope_spans(0).spans();
  // Must hold before spans[1] is read below.
  ASSERT_EQ(spans.size(), 2);
  EXPECT_EQ(Hex(spans[0].trace_id()), testing::kSampleTraceId);
  EXPECT_EQ(Hex(spans[0].parent_span_id()), testing::kSampleParentId);
  // This id differs from run to run, so its length is what can be checked: 8 bytes for a span id,
  // 16 for a trace id.
  EXPECT_EQ(spans[0].span_id().size(), 8u);
  EXPECT_EQ(spans[1].trace_id().size(), 16u);
  // The second sample span is a root: it has no parent, and the field stays empty instead of
  // holding eight zero bytes.
  EXPECT_TRUE(spans[1].parent_span_id().empty());
}

// Checks a request body with two decoders, the generated parser for the ids and protoc's text
// output for the rest. Both transports' tests call it, so they are held to the same encoding of
// SampleSpans.
void ExpectSampleRequest(const std::string& body) {
  ExpectIds(body);
  std::string text = testing::ProtocDecode(body);
  ASSERT_FALSE(text.empty()) << "protoc could not decode the body";
  // The ids of the remote parent, as protoc escapes bytes.
  EXPECT_THAT(text, HasSubstr(R"(trace_id: "K\371/5w\263M\246\243\316\222\235\016\016G6")"));
  // The raw string keeps protoc's octal escapes as text: \000\360g\252 is the bytes 00 f0 67 aa,
  // the start of the parent id.
  EXPECT_THAT(text, HasSubstr(R"(parent_span_id: "\000\360g\252\013\251\002\267")"));
  // Each excerpt must match protoc's output to the space, including indentation and the order of
  // fields within it, but the excerpts' order among themselves is not checked. Fragments are used
  // because the random ids rule out comparing the whole text. The flags add up as 769 = 512 + 256
  // + 1 for the span with a remote parent, and 257 = 256 + 1 for the root, without the 512.
  for (const char* want : {
           R"(  resource {
    attributes {
      key: "service.name"
      value {
        string_value: "quarnel-test"
      }
    }
    attributes {
      key: "team")",
           R"(    scope {
      name: "quarnel"
    })",
           R"(      trace_state: "congo=t61rcWkgMzE")",
           R"(      name: "pb.QuarnelCenter/SearchTv"
      kind: SPAN_KIND_SERVER
      start_time_unix_nano: 1700000000123456789
      end_time_unix_nano: 1700000000124956789
      attributes {
        key: "rpc.system"
        value {
          string_value: "grpc"
        }
      })",
           R"(      attributes {
        key: "rpc.grpc.status_code"
        value {
          int_value: 5
        }
      }
      events {
        time_unix_nano: 1700000000123556789
        name: "message"
        attributes {
          key: "message.type"
          value {
            string_value: "RECEIVED"
          }
        }
        attributes {
          key: "message.id"
          value {
            int_value: 1
          }
        })",
           R"(      status {
        message: "not here"
        code: STATUS_CODE_ERROR
      }
      flags: 769
    })",  // sampled, is-remote known, parent remote
           R"(      name: "root"
      kind: SPAN_KIND_INTERNAL)",
           R"(          bool_value: true)",
           R"(          double_value: 0.25)",
           R"(      flags: 257)",
       }) {
    // EXPECT rather than ASSERT, so one run reports each excerpt that is missing.
    EXPECT_THAT(text, HasSubstr(want));
  }
}

// Runs the whole gRPC path against a local receiver. One header name is given in mixed case and
// one in lower case, to show that the first is converted and the second left as it is.
TEST(OtlpGrpcExporterTest, ExportsTheRequestWithHeadersAsMetadata) {
  testing::GrpcTraceReceiver receiver;
  std::string error;
  auto exporter = NewOtlpGrpcExporter(
      {receiver.endpoint(), {{"X-Api-Key", "secret"}, {"tenant", "tv"}}}, &error);
  ASSERT_NE(exporter, nullptr) << error;
  auto spans = testing::SampleSpans();
  auto result = exporter->Export(spans, std::chrono::steady_clock::now() + 10s);
  // Checked before the receiver is asked, so a failed export shows its own error text.
  ASSERT_TRUE(result.ok) << result.error;
  auto got = receiver.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  ExpectSampleRequest(got[0].body);
  EXPECT_EQ(got[0].headers.find("x-api-key")->second, "secret") << "names lower-cased";
  EXPECT_EQ(got[0].headers.find("tenant")->second, "tv");
}

// gRPC would log the bytes of an illegal header and abort at the first export: such headers
// are refused when the exporter is made, by name, without the value.
TEST(OtlpGrpcExporterTest, RefusesHeadersThatAreNoLegalMetadata) {
  // Values holding a NUL are built with an explicit length, since a plain literal would end at the
  // NUL: "nul\0s3cret" is 3 + 1 + 6 = 10 bytes. The first case shows that a "-bin" name lets raw
  // bytes through, and the expected errors quote the name as the caller wrote it, not lower-cased.
  struct Case {
    OtlpHeaders headers;
    std::string error;  // empty: accepted
  } cases[] = {
      {{{"Authorization", "Bearer t0k"}, {"x-raw-bin", std::string("\n\0\x01", 3)}}, ""},
      {{{"Bad Name", "v"}}, "otlp header \"Bad Name\": not a legal gRPC metadata name"},
      {{{"", "v"}}, "otlp header \"\": not a legal gRPC metadata name"},
      {{{"X-Token", "line\nbreak-s3cret"}},
       "otlp header \"X-Token\": its value is not a legal gRPC metadata value"},
      {{{"X-Token", std::string("nul\0s3cret", 10)}},
       "otlp header \"X-Token\": its value is not a legal gRPC metadata value"},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so the text of a refusal cannot carry over into an accepted case, which
    // expects an empty error.
    std::string error;
    // Nothing has to listen on port 1, as no export is made: the headers are judged while the
    // exporter is created.
    auto exporter = NewOtlpGrpcExporter({"127.0.0.1:1", c.headers}, &error);
    EXPECT_EQ(exporter == nullptr, !c.error.empty()) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

TEST(OtlpHttpExporterTest, PostsTheProtobufBodyToThePath) {
  struct Case {
    std::string path, want;
  };
  // An empty path selects the default, one with a leading slash is kept, and one without gets the
  // slash added, so "no-slash" does not run into the port number.
  const Case cases[] = {
      {"", "/v1/traces"}, {"/custom/traces", "/custom/traces"}, {"no-slash", "/no-slash"}};
  for (const Case& c : cases) {
    // A new receiver for each path, so the single request expected below belongs to this case.
    testing::HttpReceiver receiver(200);
    std::string error;
    auto exporter = NewOtlpHttpExporter(
        {"127.0.0.1:" + std::to_string(receiver.port()), c.path, {{"X-Api-Key", "secret"}}},
        &error);
    ASSERT_NE(exporter, nullptr) << error;
    auto spans = testing::SampleSpans();
    auto result = exporter->Export(spans, std::chrono::steady_clock::now() + 10s);
    ASSERT_TRUE(result.ok) << result.error;
    auto got = receiver.WaitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].path, c.want);
    EXPECT_EQ(got[0].headers.find("content-type")->second, "application/x-protobuf");
    EXPECT_EQ(got[0].headers.find("x-api-key")->second, "secret");
    ExpectSampleRequest(got[0].body);
  }
}

// Goes through the failures in turn: no connection, an HTTP error status, a success that rejects
// spans, and no answer in time. The exact wording is part of what is tested.
TEST(OtlpExporterTest, FailuresSayWhereAndWhy) {
  auto spans = testing::SampleSpans();
  std::string closed = "127.0.0.1:" + std::to_string(testing::ClosedPort());
  std::string error;
  auto grpc = NewOtlpGrpcExporter({closed, {}}, &error);
  auto result = grpc->Export(spans, std::chrono::steady_clock::now() + 5s);
  EXPECT_FALSE(result.ok);
  // 14 is gRPC's UNAVAILABLE. The text after the code comes from gRPC itself, so just our own
  // prefix is compared.
  EXPECT_THAT(result.error, HasSubstr("otlp grpc export to " + closed + ": code 14"));

  auto http = NewOtlpHttpExporter({closed, "", {}}, &error);
  result = http->Export(spans, std::chrono::steady_clock::now() + 5s);
  EXPECT_EQ(result.error,
            "otlp http export: post http://" + closed + "/v1/traces: could not connect");

  testing::HttpReceiver refusing(400);
  http = NewOtlpHttpExporter({"127.0.0.1:" + std::to_string(refusing.port()), "", {}}, &error);
  result = http->Export(spans, std::chrono::steady_clock::now() + 5s);
  EXPECT_THAT(result.error, HasSubstr("/v1/traces: HTTP 400"));

  // A partial success is a failure, worded as the gRPC transport words it.
  opentelemetry::proto::collector::trace::v1::ExportTraceServiceResponse partial;
  partial.mutable_partial_success()->set_rejected_spans(2);
  partial.mutable_partial_success()->set_error_message("spans too old");
  // The status is 200, so the post itself succeeds; the failure comes from decoding the answer and
  // finding the rejected count in it.
  testing::HttpReceiver rejecting(200, false, partial.SerializeAsString());
  std::string rejecting_host = "127.0.0.1:" + std::to_string(rejecting.port());
  http = NewOtlpHttpExporter({rejecting_host, "", {}}, &error);
  result = http->Export(spans, std::chrono::steady_clock::now() + 5s);
  EXPECT_EQ(result.error, "otlp http export to http://" + rejecting_host +
                              "/v1/traces: 2 spans rejected: "
                              "spans too old");

  // A collector that does not answer is given up at the export's deadline.
  testing::HttpReceiver hanging(200, /*hold=*/true);
  http = NewOtlpHttpExporter({"127.0.0.1:" + std::to_string(hanging.port()), "", {}}, &error);
  // A short deadline, because this export has to wait it out in full; the longer ones above are
  // upper limits.
  result = http->Export(spans, std::chrono::steady_clock::now() + 300ms);
  EXPECT_THAT(result.error, HasSubstr("/v1/traces: export deadline exceeded"));
}

// Endpoints that could only fail at every export are refused when the exporter is made, and
// the error never shows a password written into the endpoint.
TEST(OtlpExporterTest, EndpointsAreCheckedWhenTheExporterIsMade) {
  struct Case {
    bool grpc;
    std::string endpoint;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {true, "127.0.0.1:4317", ""},
      {true, "[::1]:4317", ""},
      {true, "http://127.0.0.1:4317", "otlpgrpc endpoint: expected host:port, without a scheme"},
      {true, "user:s3cret@127.0.0.1:4317",
       "otlpgrpc endpoint: user information is not supported (send credentials in OtlpHeaders)"},
      {true, "127.0.0.1:4317/v1", "otlpgrpc endpoint: expected host:port, without a path"},
      {true, "127.0.0.1:s3cret",
       "otlpgrpc endpoint: expected host:port: invalid URL: invalid port"},
      {false, "127.0.0.1:4318", ""},
      {false, "user:s3cret@127.0.0.1:4318", ""},  // sent as basic authorisation
      // It would become http://http://127.0.0.1:4318/v1/traces.
      {false, "http://127.0.0.1:4318", "otlphttp endpoint: expected host:port, without a scheme"},
      {false, "user:s3cret@:4318", "otlphttp endpoint: invalid URL: missing host"},
  };
  for (const Case& c : cases) {
    std::string error;
    // Both factories return the same pointer type, so one expression can choose between them. The
    // empty HTTP path means the default one, which keeps the endpoint the thing under test.
    auto exporter = c.grpc ? NewOtlpGrpcExporter({c.endpoint, {}}, &error)
                           : NewOtlpHttpExporter({c.endpoint, "", {}}, &error);
    EXPECT_EQ(exporter == nullptr, !c.error.empty()) << c.endpoint;
    EXPECT_EQ(error, c.error) << c.endpoint;
  }
}

// The password is written with %3A for a colon and must be percent-decoded before it is encoded
// for the header: s3cr%3At becomes s3cr:t. That the request arrives at all shows that the part
// before the @ is not taken for the host.
TEST(OtlpHttpExporterTest, CredentialsBeforeTheHostGoAsBasicAuthorisation) {
  testing::HttpReceiver receiver(200);
  std::string error;
  auto exporter = NewOtlpHttpExporter(
      {"tv:s3cr%3At@127.0.0.1:" + std::to_string(receiver.port()), "", {}}, &error);
  ASSERT_NE(exporter, nullptr) << error;
  auto spans = testing::SampleSpans();
  ASSERT_TRUE(exporter->Export(spans, std::chrono::steady_clock::now() + 10s).ok);
  auto got = receiver.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].headers.find("authorization")->second, "Basic dHY6czNjcjp0");  // tv:s3cr:t
}

}  // namespace
}  // namespace otel::exporter::otlp
