// The tracing links through the real server and the real agent: spans, their parents and
// attributes, outcomes, sampling, Disabled, the stream link, and the identities in the
// call's log line and context.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "frame/trace/agent.h"
#include "frame/trace/interceptors.h"
#include "frame/trace/test_hooks.h"
#include "grpc/health/v1/health.grpc.pb.h"
#include "tests/chain/trace_testing.h"

namespace quarnel::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// All zeros is refused because that is how an absent id is exported: a root span's parent would
// otherwise pass as a real one. A value that is not a string gives false here instead of throwing
// in the conversion below.
bool IsHex(const json& v, size_t digits) {
  if (!v.is_string()) return false;
  std::string s = v;
  return s.size() == digits && s.find_first_not_of("0123456789abcdef") == std::string::npos &&
         s != std::string(digits, '0');
}

// Flattens each event to its name followed by " key=value" for each attribute, in exported order,
// so that one ElementsAre checks names, attributes, order and count together. Events must be
// present in the span, since operator[] on a const json cannot insert a missing key.
std::vector<std::string> EventTexts(const json& span) {
  std::vector<std::string> texts;
  for (const auto& e : span["Events"]) {
    std::string text = e["Name"];
    for (const auto& a : AttributeTexts(e["Attributes"])) text += " " + a;
    texts.push_back(text);
  }
  return texts;
}

// Follows one call's ids through three places: the exported span, the log line and the context the
// handler saw. The span's own id is new on each run, so it is read from the export and compared
// with the other two instead of with a constant.
TEST_F(TraceTest, TheCallersTraceparentMakesTheParentAndReachesTheLogLine) {
  // Telemetry.Name is left empty: the service's Name stands in for it.
  TestServer ts(DefaultServerConf(), nullptr, nullptr, ServiceWith(FileTelemetry()));
  auto stub = ts.Stub();
  ASSERT_TRUE(SearchTvWith(*stub, "ok",
                           {{"traceparent", CallerTraceparent()},
                            {"tracestate", "congo=t61rcWkgMzE"},
                            {"baggage", "userId=Am%C3%A9lie;p"}})
                  .ok());

  auto spans = ExportedSpans();
  ASSERT_EQ(spans.size(), 1u);
  const json& span = spans[0];
  EXPECT_EQ(span["Name"], "pb.QuarnelCenter/SearchTv");
  EXPECT_EQ(span["SpanKind"], 2);
  EXPECT_EQ(span["SpanContext"]["TraceID"], kCallerTraceId);
  EXPECT_EQ(span["SpanContext"]["TraceFlags"], "01");
  EXPECT_EQ(span["SpanContext"]["TraceState"], "congo=t61rcWkgMzE");
  // Remote tells where a context came from: this span was made by the server itself, while its
  // parent, checked below, arrived in the metadata.
  EXPECT_EQ(span["SpanContext"]["Remote"], false);
  EXPECT_EQ(span["Parent"]["TraceID"], kCallerTraceId);
  EXPECT_EQ(span["Parent"]["SpanID"], kCallerSpanId);
  EXPECT_EQ(span["Parent"]["Remote"], true);
  // The client's port changes from run to run, hence the pattern. The order is checked too, with
  // the status code last.
  EXPECT_THAT(AttributeTexts(span["Attributes"]),
              ElementsAre("rpc.system=grpc", "rpc.service=pb.QuarnelCenter", "rpc.method=SearchTv",
                          "net.peer.ip=127.0.0.1", MatchesRegex("net\\.peer\\.port=[0-9]+"),
                          "rpc.grpc.status_code=0"));
  // The request {TvName: "ok"} encodes to 4 bytes, the empty reply to none.
  EXPECT_THAT(EventTexts(span),
              ElementsAre("message message.type=RECEIVED message.id=1 message.uncompressed_size=4",
                          "message message.type=SENT message.id=1 message.uncompressed_size=0"));
  // Success leaves the status Unset; only the status code attribute above records the 0.
  EXPECT_EQ(span["Status"], json({{"Code", "Unset"}, {"Description", ""}}));
  EXPECT_THAT(AttributeTexts(span["Resource"]), ::testing::Contains("service.name=quarnel-test"));
  EXPECT_EQ(span["InstrumentationLibrary"]["Name"], "quarnel");

  // The call's log line carries the caller's trace and the new span.
  auto lines = CallLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["trace"], kCallerTraceId);
  EXPECT_EQ(lines[0]["span"], span["SpanContext"]["SpanID"]);
  // So does the handler's context, with the caller's baggage.
  frame::ContextPtr ctx = ts.center().LastContext();
  EXPECT_EQ(ctx->span().SpanIdHex(), span["SpanContext"]["SpanID"].get<std::string>());
  // The percent-encoded bytes C3 A9 arrive decoded, and the property after the value is kept as
  // text with its semicolon. In the literal, the l after \xA9 is no hex digit and so ends the
  // escape.
  EXPECT_EQ(ctx->baggage(), (frame::Baggage{{"userId", "Am\xC3\xA9lie", ";p"}}));
}

TEST_F(TraceTest, ACallWithoutTraceMetadataStartsANewTrace) {
  TestServer ts(DefaultServerConf(), nullptr, nullptr, ServiceWith(FileTelemetry()));
  auto stub = ts.Stub();
  // An invalid traceparent counts as none.
  ASSERT_TRUE(SearchTvWith(*stub, "ok", {{"traceparent", "00-xyz-01"}}).ok());
  auto spans = ExportedSpans();
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_TRUE(IsHex(spans[0]["SpanContext"]["TraceID"], 32));
  EXPECT_NE(spans[0]["SpanContext"]["TraceID"], kCallerTraceId);
  // A root span still exports a Parent group, with zero ids of full length.
  EXPECT_EQ(spans[0]["Parent"]["TraceID"], std::string(32, '0'));
  EXPECT_EQ(spans[0]["Parent"]["SpanID"], std::string(16, '0'));
  EXPECT_EQ(spans[0]["Parent"]["Remote"], false);
  auto lines = CallLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["trace"], spans[0]["SpanContext"]["TraceID"]);
  EXPECT_EQ(lines[0]["span"], spans[0]["SpanContext"]["SpanID"]);
}

// A parent's sampled flag wins over the sampler, which decides only for calls that bring no
// parent. The last two cases set them against each other: sampler 0 with flag 01 exports one span,
// sampler 1 with flag 00 exports none.
TEST_F(TraceTest, UnsampledCallsAreNotExportedButStillLogTheirIds) {
  struct Case {
    const char* name;
    double sampler;
    std::vector<std::pair<std::string, std::string>> metadata;
    size_t exported;
    std::string trace;  // "" for a new trace
  };
  const Case cases[] = {
      {"sampler 0, no parent", 0.0, {}, 0, ""},
      {"sampler 0, sampled parent",
       0.0,
       {{"traceparent", CallerTraceparent(true)}},
       1,
       kCallerTraceId},
      {"sampler 1, unsampled parent",
       1.0,
       {{"traceparent", CallerTraceparent(false)}},
       0,
       kCallerTraceId},
  };
  for (const Case& c : cases) {
    // The fixture resets the agents before and after the whole test, not between cases, and each
    // case needs an agent with its own sampler.
    frame::trace::test_hooks::ResetAgents();
    // ExportedSpans reads the whole file, so the span of the second case would otherwise be
    // counted in the third, which expects 0.
    std::remove(spans_path().c_str());
    TestServer ts(DefaultServerConf(), nullptr, nullptr, ServiceWith(FileTelemetry(c.sampler)));
    auto stub = ts.Stub();
    ASSERT_TRUE(SearchTvWith(*stub, "ok", c.metadata).ok()) << c.name;
    EXPECT_EQ(ExportedSpans().size(), c.exported) << c.name;
    // The log capture lives as long as the test, not the case, so the last matching line is the
    // one of this case's call.
    json line = CallLines().back();
    EXPECT_TRUE(IsHex(line["trace"], 32)) << c.name << ": " << line.dump();
    EXPECT_TRUE(IsHex(line["span"], 16)) << c.name;
    EXPECT_NE(line["span"], kCallerSpanId) << c.name << ": a span of its own";
    if (!c.trace.empty()) {
      EXPECT_EQ(line["trace"], c.trace) << c.name;
    }
  }
}

TEST_F(TraceTest, DisabledLeavesOnlyTheCallersIds) {
  frame::TelemetryConf telemetry = FileTelemetry();
  telemetry.Disabled = true;
  TestServer ts(DefaultServerConf(), nullptr, nullptr, ServiceWith(telemetry));
  auto stub = ts.Stub();
  ASSERT_TRUE(SearchTvWith(*stub, "ok", {{"traceparent", CallerTraceparent()}}).ok());
  ASSERT_TRUE(SearchTvWith(*stub, "ok", {}).ok());
  auto lines = CallLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["trace"], kCallerTraceId);
  // With no span made, the line falls back to the caller's span id, whereas an unsampled call logs
  // a new one.
  EXPECT_EQ(lines[0]["span"], kCallerSpanId);
  EXPECT_FALSE(lines[1].contains("trace")) << lines[1].dump();
  EXPECT_FALSE(lines[1].contains("span"));
  EXPECT_TRUE(ExportedSpans().empty());
  // The empty list above could also come from an empty file, so the file's absence is checked
  // separately.
  EXPECT_FALSE(std::ifstream(spans_path()).good()) << "no exporter was made";
}

TEST_F(TraceTest, OutcomesSetTheStatusTheCodeAndTheSentEvent) {
  struct Case {
    std::string script;
    std::string code;  // "" when no status code attribute is set
    std::string description;
    bool sent;  // a sent event, sized as the reply or the encoded status
  };
  const Case cases[] = {
      {"ok", "0", "", true},
      {"error:boom", "", "boom", false},  // not a status: no code, no sent event
      {"status:5:not here", "5", "not here", true},
      // The context's own error reaches the peer as 4 DEADLINE_EXCEEDED: a status.
      {"deadline", "4", "context deadline exceeded", true},
      // Recovery, inside tracing, answers a panic with 13 "panic: boom".
      {"panic:boom", "13", "panic: boom", true},
  };
  // Without the timeout link, whose relay would add the stack to the panic's message and
  // whose limit a slow stack capture on a busy machine could reach.
  frame::RpcServerConf conf = DefaultServerConf();
  conf.Timeout = 0;
  TestServer ts(conf, nullptr, nullptr, ServiceWith(FileTelemetry()));
  auto stub = ts.Stub();
  // Most of these calls fail on purpose, so their statuses are dropped. They run one at a time,
  // which lets spans[i] be matched with cases[i] below.
  for (const Case& c : cases) (void)SearchTvWith(*stub, c.script, {});
  auto spans = ExportedSpans();
  ASSERT_EQ(spans.size(), std::size(cases));
  for (size_t i = 0; i < spans.size(); ++i) {
    const Case& c = cases[i];
    const json& span = spans[i];
    auto attrs = AttributeTexts(span["Attributes"]);
    // The five are the rpc system, service and method and the peer's ip and port; a sixth is the
    // status code.
    ASSERT_GE(attrs.size(), 5u);
    if (c.code.empty()) {
      EXPECT_EQ(attrs.size(), 5u) << c.script;
    } else {
      EXPECT_EQ(attrs.back(), "rpc.grpc.status_code=" + c.code) << c.script;
    }
    std::string description = span["Status"]["Description"];
    // The description alone decides between Unset and Error: "error:boom" expects Error although
    // it has no status code attribute.
    EXPECT_EQ(span["Status"]["Code"], c.description.empty() ? "Unset" : "Error") << c.script;
    EXPECT_EQ(description, c.description) << c.script;
    auto events = EventTexts(span);
    ASSERT_EQ(events.size(), c.sent ? 2u : 1u) << c.script;
    if (!c.sent) continue;
    // google.rpc.Status{code, message}: a tag and a varint, a tag, a length and the text.
    size_t length = description.size();
    // "not here" has 8 characters, so 2 + 1 + 1 + 8 = 12 bytes; the deadline's 25 characters give
    // 29. Code 0 means the empty reply was sent, which encodes to nothing. From 128 characters on,
    // the length itself needs a second varint byte.
    size_t size = c.code == "0" ? 0 : 2 + 1 + (length < 128 ? 1 : 2) + length;
    EXPECT_EQ(events[1], "message message.type=SENT message.id=1 message.uncompressed_size=" +
                             std::to_string(size))
        << c.script;
  }
}

TEST_F(TraceTest, PeerAddressesGiveThePeerAttributes) {
  // There is no TestServer in this test, so the agent is started by hand before the link is built
  // and run.
  frame::trace::StartAgent(FileTelemetry());
  struct Case {
    std::string peer;
    std::string method;
    std::vector<std::string> attributes;
  };
  const Case cases[] = {
      {"127.0.0.1:5000",
       "/pb.QuarnelCenter/SearchTv",
       {"rpc.system=grpc", "rpc.service=pb.QuarnelCenter", "rpc.method=SearchTv",
        "net.peer.ip=127.0.0.1", "net.peer.port=5000", "rpc.grpc.status_code=0"}},
      // An empty host is the local host.
      {":5000",
       "/svc/M",
       {"rpc.system=grpc", "rpc.service=svc", "rpc.method=M", "net.peer.ip=127.0.0.1",
        "net.peer.port=5000", "rpc.grpc.status_code=0"}},
      {"[::1]:6000",
       "/svc/",
       {"rpc.system=grpc", "rpc.service=svc", "net.peer.ip=::1", "net.peer.port=6000",
        "rpc.grpc.status_code=0"}},
      // No host:port form, and no slash in the name.
      {"", "noslash", {"rpc.system=grpc", "rpc.grpc.status_code=0"}},
  };
  auto link = frame::trace::UnaryTracingInterceptor();
  for (const Case& c : cases) {
    // The chain holds just the tracing link around a handler that answers at once with an empty
    // reply. Peer and method can therefore be strings that a real connection would not produce.
    auto handler =
        frame::chain::ChainUnary({link}, {c.method},
                                 [](const frame::ContextPtr&, const frame::chain::RequestPtr&,
                                    frame::chain::UnaryDone done) {
                                   done({std::make_unique<pb::SearchTvReplay>(), {}});
                                 });
    auto [ctx, cancel] = frame::Context::ForCall({c.peer, {}, std::nullopt});
    handler(ctx, std::make_shared<pb::SearchTvReq>(), [](frame::chain::UnaryOutcome) {});
    cancel();
  }
  auto spans = ExportedSpans();
  ASSERT_EQ(spans.size(), std::size(cases));
  for (size_t i = 0; i < spans.size(); ++i) {
    // What cannot be read from the strings is left out, not exported empty: "/svc/" gives no
    // rpc.method, and an empty peer gives neither ip nor port. The brackets of an IPv6 host are
    // dropped.
    EXPECT_EQ(AttributeTexts(spans[i]["Attributes"]), cases[i].attributes) << cases[i].peer;
  }
}

TEST_F(TraceTest, TheStreamLinkCountsMessagesOfAWatch) {
  TestServer ts(DefaultServerConf(), nullptr, nullptr, ServiceWith(FileTelemetry()));
  auto health = grpc::health::v1::Health::NewStub(ts.Channel());
  {
    grpc::ClientContext ctx;
    ctx.AddMetadata("traceparent", CallerTraceparent());
    grpc::health::v1::HealthCheckRequest req;
    auto reader = health->Watch(&ctx, req);
    grpc::health::v1::HealthCheckResponse resp;
    // Reading the first answer before cancelling makes sure that a message was sent; an earlier
    // cancel could end the stream without one.
    ASSERT_TRUE(reader->Read(&resp));
    EXPECT_EQ(resp.status(), grpc::health::v1::HealthCheckResponse::SERVING);
    ctx.TryCancel();
    (void)reader->Finish();
  }
  // The span ends when the server sees the caller leave.
  std::vector<json> spans;
  // The client's cancel can return before the server has ended its span, so the export is polled:
  // 200 waits of 50 ms, about 10 s plus the time of the flushes. If nothing comes, the size check
  // below fails the test.
  for (int i = 0; i < 200 && spans.empty(); ++i) {
    spans = ExportedSpans();
    if (spans.empty()) std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(spans.size(), 1u);
  const json& span = spans[0];
  EXPECT_EQ(span["Name"], "grpc.health.v1.Health/Watch");
  EXPECT_EQ(span["Parent"]["SpanID"], kCallerSpanId);
  // The empty request, then the SERVING status (2 bytes), numbered over the stream.
  EXPECT_THAT(EventTexts(span),
              ElementsAre("message message.type=RECEIVED message.id=1 message.uncompressed_size=0",
                          "message message.type=SENT message.id=2 message.uncompressed_size=2"));
  // Code 1 is gRPC's CANCELLED: the caller's leaving counts as an error on the span, with the
  // context's own text as the description.
  EXPECT_EQ(AttributeTexts(span["Attributes"]).back(), "rpc.grpc.status_code=1");
  EXPECT_EQ(span["Status"]["Description"], "context canceled");
}

}  // namespace
}  // namespace quarnel::testing
