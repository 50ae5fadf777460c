// The unary chain through the real server: the order of its links, what each switch adds
// or removes, and the codes and messages that reach the peer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "frame/interceptors/breaker.h"
#include "frame/interceptors/shedding.h"
#include "tests/chain/chain_testing.h"

namespace quarnel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame::interceptors::ReportSheddingStat();  // start from zero counters
  }

  // Recording links at the tracing and metrics places and at the authorisation place.
  std::function<void(frame::rpc::RpcServer&)> Recording() {
    // Breakers of the server's own that reject whenever their ratio allows, so switch
    // effects show at once.
    auto breakers = std::make_shared<frame::interceptors::BreakerRegistry>([] { return 0.0; });
    return [trail = trail_, breakers](frame::rpc::RpcServer& server) {
      server.SetChainHooks({RecordingLink(trail, "trace"), RecordingStreamLink(trail, "trace"),
                            RecordingLink(trail, "metrics"), breakers});
      server.AddUnaryInterceptors({RecordingLink(trail, "inner")});
    };
  }

  std::shared_ptr<Trail> trail_ = std::make_shared<Trail>();
  LogCapture logs_;
};

TEST_F(ChainTest, LinksRunOutermostFirst) {
  TestServer ts(DefaultServerConf(), nullptr, Recording());
  auto stub = ts.Stub();
  grpc::Status st = SearchTv(*stub, "panic:boom");

  // Tracing sees recovery's answer; metrics sees the panic itself (recovery is outside it);
  // the innermost link runs under the timeout's deadline, which the outer ones do not see.
  EXPECT_EQ(st.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_THAT(st.error_message(), StartsWith("panic: boom\n\n"));
  auto events = trail_->Events();
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0], "trace in");
  EXPECT_EQ(events[1], "metrics in");
  EXPECT_EQ(events[2], "inner in deadline");
  EXPECT_EQ(events[3], "inner out panic boom");
  EXPECT_THAT(events[4], StartsWith("metrics out panic boom\n\n"));
  EXPECT_THAT(events[5], StartsWith("trace out 13 panic: boom\n\n"));

  // Statistics, inside recovery, logs the call before recovery reports the panic. (Whether
  // its line is info or slow depends on how long capturing the stack took.)
  std::vector<std::string> lines;
  for (const auto& line : logs_.Lines()) {
    std::string content = line["content"];
    if (line["level"] == "error") lines.push_back("error " + content.substr(0, 6));
    if (content.find("/pb.QuarnelCenter/SearchTv") != std::string::npos) lines.push_back("call");
  }
  EXPECT_THAT(lines, ElementsAre("call", "error boom\n\n"));
}

TEST_F(ChainTest, SwitchesAddAndRemoveLinks) {
  struct Case {
    const char* name;
    std::function<void(frame::RpcServerConf&)> change;
    bool trace, metrics, stat, recover, breaker, shedding, timeout;
  } cases[] = {
      {"defaults", [](auto&) {}, true, true, true, true, true, true, true},
      {"Trace off", [](auto& c) { c.Middlewares.Trace = false; }, false, true, true, true, true,
       true, true},
      {"Recover off", [](auto& c) { c.Middlewares.Recover = false; }, true, true, true, false, true,
       true, true},
      {"Stat off", [](auto& c) { c.Middlewares.Stat = false; }, true, true, false, true, true, true,
       true},
      {"Prometheus off", [](auto& c) { c.Middlewares.Prometheus = false; }, true, false, true, true,
       true, true, true},
      {"Breaker off", [](auto& c) { c.Middlewares.Breaker = false; }, true, true, true, true, false,
       true, true},
      {"CpuThreshold 0", [](auto& c) { c.CpuThreshold = 0; }, true, true, true, true, true, false,
       true},
      {"Timeout 0", [](auto& c) { c.Timeout = 0; }, true, true, true, true, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    SetUp();
    trail_ = std::make_shared<Trail>();
    frame::RpcServerConf conf = DefaultServerConf();
    c.change(conf);
    TestServer ts(conf, nullptr, Recording());
    auto stub = ts.Stub();

    // Six panics fill a fresh breaker's free allowance; the seventh call meets it open.
    grpc::Status first;
    for (int i = 0; i < 6; ++i) {
      grpc::Status st = SearchTv(*stub, "panic:boom");
      if (i == 0) first = st;
    }
    grpc::Status seventh = SearchTv(*stub, "panic:boom");
    frame::interceptors::ReportSheddingStat();
    (void)ts.EndServing();

    // Without recovery the server still answers 13 with the panic's text.
    EXPECT_EQ(first.error_code(), grpc::StatusCode::INTERNAL);
    EXPECT_EQ(first.error_message().starts_with("panic: boom\n\n"), c.timeout)
        << first.error_message();
    if (!c.timeout) {
      EXPECT_EQ(first.error_message(), "panic: boom");
    }
    EXPECT_EQ(seventh.error_code(),
              c.breaker ? grpc::StatusCode::UNAVAILABLE : grpc::StatusCode::INTERNAL);
    if (c.breaker) {
      EXPECT_EQ(seventh.error_message(), "circuit breaker is open");
    }

    auto events = trail_->Events();
    auto has = [&](const std::string& e) {
      return std::find(events.begin(), events.end(), e) != events.end();
    };
    EXPECT_EQ(has("trace in"), c.trace);
    EXPECT_EQ(has("metrics in"), c.metrics);
    EXPECT_EQ(has("inner in deadline"), c.timeout);
    EXPECT_EQ(has("inner in"), !c.timeout);

    int calls = 0, panics = 0;  // the statistics link's lines (info, or slow) and recovery's
    std::string shedding;
    for (const auto& line : logs.Lines()) {
      std::string content = line["content"];
      if (content.find("/pb.QuarnelCenter/SearchTv") != std::string::npos) ++calls;
      if (line["level"] == "error" && content.starts_with("boom\n\n")) ++panics;
      if (content.starts_with("(rpc) shedding_stat")) shedding = content;
    }
    EXPECT_EQ(calls, c.stat ? 7 : 0);
    EXPECT_EQ(ts.server().RequestStats()->Take().durations.size(), c.stat ? 7u : 0u);
    EXPECT_EQ(panics, !c.recover ? 0 : c.breaker ? 6 : 7);
    // The rejected call never reaches shedding, which sits inside the breaker; a call that
    // panicked is no pass.
    int shed_total = !c.shedding ? 0 : c.breaker ? 6 : 7;
    EXPECT_EQ(shedding, "(rpc) shedding_stat [1m], cpu: 0, total: " + std::to_string(shed_total) +
                            ", pass: 0, drop: 0");
    TearDown();
  }
}

TEST_F(ChainTest, CodesAndMessages) {
  struct Case {
    const char* script;
    grpc::StatusCode code;
    const char* message;
  } cases[] = {
      {"ok", grpc::StatusCode::OK, ""},
      {"error:store is down", grpc::StatusCode::UNKNOWN, "store is down"},
      {"status:5:no such tv", grpc::StatusCode::NOT_FOUND, "no such tv"},
      {"status:3:bad name", grpc::StatusCode::INVALID_ARGUMENT, "bad name"},
      {"canceled", grpc::StatusCode::CANCELLED, "context canceled"},
      {"deadline", grpc::StatusCode::DEADLINE_EXCEEDED, "context deadline exceeded"},
  };
  TestServer ts(DefaultServerConf());
  auto stub = ts.Stub();
  for (const auto& c : cases) {
    grpc::Status st = SearchTv(*stub, c.script);
    EXPECT_EQ(st.error_code(), c.code) << c.script;
    EXPECT_EQ(st.error_message(), c.message) << c.script;
  }
}

}  // namespace
}  // namespace quarnel::testing
