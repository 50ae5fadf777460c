// The log lines and statistics of the chain through the real server: the statistics
// link's info and slow lines with the request JSON, the recovery line, the request
// statistics and the shedding line.
#include <gmock/gmock.h>
#include <grpc/support/log.h>
#include <gtest/gtest.h>

#include <regex>

#include "frame/interceptors/breaker.h"
#include "frame/interceptors/shedding.h"
#include "tests/chain/chain_testing.h"

namespace quarnel::testing {
namespace {

using std::chrono::milliseconds;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

class ChainStatTest : public ::testing::Test {
 protected:
  // The lines of the statistics link: info, slow and error lines naming a method or a peer.
  std::vector<nlohmann::json> CallLines() const {
    std::vector<nlohmann::json> picked;
    for (auto& line : logs_.Lines()) {
      if (line["level"] == "info" || line["level"] == "slow") picked.push_back(std::move(line));
    }
    return picked;
  }

  std::string Peer(const nlohmann::json& line) const {
    std::smatch m;
    std::string content = line["content"];
    std::regex_search(content, m, std::regex("^(?:\\[RPC\\] slowcall - )?(127\\.0\\.0\\.1:\\d+)"));
    return m.size() > 1 ? m[1].str() : "";
  }

  LogCapture logs_;
};

TEST_F(ChainStatTest, InfoLineCarriesPeerMethodAndRequest) {
  TestServer ts(DefaultServerConf());
  auto stub = ts.Stub();
  grpc::ClientContext ctx;
  pb::UpdateTvReq req;
  req.set_id(7);
  req.set_name("ok");
  req.set_url("http://tv/?a=1&b=<2>");
  pb::UpdateTvReplay reply;
  ASSERT_TRUE(stub->UpdateTv(&ctx, req, &reply).ok());
  EXPECT_EQ(SearchTv(*stub, "error:db down").error_code(), grpc::StatusCode::UNKNOWN);

  auto lines = CallLines();
  ASSERT_EQ(lines.size(), 2u);
  std::string peer = Peer(lines[0]);
  EXPECT_FALSE(peer.empty());
  EXPECT_EQ(lines[0]["level"], "info");
  EXPECT_EQ(lines[0]["content"],
            peer +
                " - /pb.QuarnelCenter/UpdateTv - "
                R"({"ID":7,"Name":"ok","Url":"http://tv/?a=1\u0026b=\u003c2\u003e"})");
  EXPECT_THAT(std::string(lines[0]["duration"]), MatchesRegex("[0-9]+\\.[0-9]ms"));
  EXPECT_THAT(std::string(lines[0]["caller"]), StartsWith("interceptors/stat.cpp:"));
  // Failed calls are logged the same way.
  EXPECT_EQ(lines[1]["content"],
            peer + " - /pb.QuarnelCenter/SearchTv - " + R"({"TvName":"error:db down"})");

  auto stats = ts.server().RequestStats();
  EXPECT_EQ(stats->Name(), "quarnel-test");
  EXPECT_EQ(stats->Take().durations.size(), 2u);
}

TEST_F(ChainStatTest, SlowLinesAndIgnoredContent) {
  struct Case {
    const char* what;
    milliseconds slow_threshold;
    bool ignored;
    const char* script;
    const char* want;  // "" for no line; {peer} and {json} stand for their texts
  } cases[] = {
      {"600 ms is slow whatever the setting", milliseconds(2000), false, "sleep:600:ok",
       "slow [RPC] slowcall - {peer} - /pb.QuarnelCenter/SearchTv - {json}"},
      {"150 ms is info whatever the setting", milliseconds(100), false, "sleep:150:ok",
       "info {peer} - /pb.QuarnelCenter/SearchTv - {json}"},
      {"ignored and fast: no line", milliseconds(1000), true, "sleep:100:ok", ""},
      {"ignored and above 500 ms: slow without content", milliseconds(1000), true, "sleep:600:ok",
       "slow [RPC] slowcall - {peer} - /pb.QuarnelCenter/SearchTv"},
      {"ignored and above the setting: slow", milliseconds(50), true, "sleep:100:ok",
       "slow [RPC] slowcall - {peer} - /pb.QuarnelCenter/SearchTv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture logs;
    frame::RpcServerConf conf = DefaultServerConf();
    conf.Middlewares.StatConf.SlowThreshold = c.slow_threshold;
    if (c.ignored) conf.Middlewares.StatConf.IgnoreContentMethods = {"/pb.QuarnelCenter/SearchTv"};
    TestServer ts(conf);
    auto stub = ts.Stub();
    ASSERT_TRUE(SearchTv(*stub, c.script).ok());

    std::vector<std::string> got;
    for (auto& line : logs.Lines()) {
      if (line["level"] != "info" && line["level"] != "slow") continue;
      std::string content = line["content"];
      std::string want = c.want;
      auto put = [&](const std::string& key, const std::string& value) {
        if (size_t at = want.find(key); at != std::string::npos)
          want.replace(at, key.size(), value);
      };
      put("{peer}", Peer(line));
      put("{json}", std::string(R"({"TvName":")") + c.script + "\"}");
      got.push_back(std::string(line["level"]) + " " + content);
      EXPECT_EQ(got.back(), want);
    }
    EXPECT_EQ(got.size(), std::string(c.want).empty() ? 0u : 1u);
  }
}

TEST_F(ChainStatTest, RecoveryLineHasValueStackAndNoCallFields) {
  frame::RpcServerConf conf = DefaultServerConf();
  conf.Timeout = 0;  // the handler's own panic, not the timeout's relay
  TestServer ts(conf);
  auto stub = ts.Stub();
  grpc::Status st = SearchTv(*stub, "panic:boom");
  EXPECT_EQ(st.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(st.error_message(), "panic: boom");

  auto errors = logs_.Lines("error");
  ASSERT_EQ(errors.size(), 1u);
  std::string content = errors[0]["content"];
  EXPECT_THAT(content, StartsWith("boom\n\n"));
  EXPECT_GT(content.size(), std::string("boom\n\n").size());  // a stack trace follows
  EXPECT_FALSE(errors[0].contains("duration"));
  EXPECT_FALSE(errors[0].contains("trace"));
}

TEST_F(ChainStatTest, RelayedPanicCarriesBothStacks) {
  // The first stack a process writes reads its debug information, which on a loaded
  // machine (or under a sanitizer) can take longer than the usual call limit.
  frame::RpcServerConf conf = DefaultServerConf();
  conf.Timeout = 30000;
  TestServer ts(conf);
  auto stub = ts.Stub();
  grpc::Status st = SearchTv(*stub, "panic:boom");
  EXPECT_EQ(st.error_code(), grpc::StatusCode::INTERNAL);
  // "panic: " + the relayed value: the inner value, an empty line and the inner stack.
  EXPECT_THAT(st.error_message(), StartsWith("panic: boom\n\n"));
  auto errors = logs_.Lines("error");
  ASSERT_EQ(errors.size(), 1u);
  std::string content = errors[0]["content"];
  // The line holds the relayed value, then an empty line and the relaying task's stack.
  EXPECT_THAT(content, StartsWith(st.error_message().substr(7) + "\n\n"));
}

TEST_F(ChainStatTest, SheddingStatLine) {
  frame::RpcServerConf conf = DefaultServerConf();
  conf.MethodTimeouts = {{"/pb.QuarnelCenter/Auth", milliseconds(0)}};
  TestServer ts(conf);
  auto stub = ts.Stub();
  frame::interceptors::ReportSheddingStat();  // start from zero
  EXPECT_TRUE(SearchTv(*stub, "ok").ok());
  EXPECT_EQ(SearchTv(*stub, "error:x").error_code(), grpc::StatusCode::UNKNOWN);
  grpc::ClientContext ctx;
  pb::AuthReplay reply;
  EXPECT_EQ(stub->Auth(&ctx, pb::AuthReq(), &reply).error_code(),
            grpc::StatusCode::DEADLINE_EXCEEDED);
  EXPECT_EQ(SearchTv(*stub, "panic:boom").error_code(), grpc::StatusCode::INTERNAL);
  frame::interceptors::ReportSheddingStat();

  auto stats = logs_.Lines("stat");
  ASSERT_FALSE(stats.empty());
  // The timed-out and the panicking calls are counted but are no passes.
  EXPECT_EQ(stats.back()["content"],
            "(rpc) shedding_stat [1m], cpu: 0, total: 4, pass: 2, drop: 0");
}

TEST_F(ChainStatTest, TransportDiagnosticsBecomeErrorLines) {
  TestServer ts(DefaultServerConf());
  gpr_set_log_verbosity(GPR_LOG_SEVERITY_DEBUG);  // let everything reach the routing
  gpr_log(__FILE__, __LINE__, GPR_LOG_SEVERITY_INFO, "%s", "core chatter");
  gpr_log(__FILE__, __LINE__, GPR_LOG_SEVERITY_ERROR, "%s", "core trouble");
  gpr_set_log_verbosity(GPR_LOG_SEVERITY_ERROR);

  std::vector<std::string> contents;
  for (const auto& line : logs_.Lines()) {
    std::string content = line["content"];
    if (content.starts_with("core "))
      contents.push_back(std::string(line["level"]) + " " + content);
  }
  EXPECT_THAT(contents, ::testing::ElementsAre("error core trouble"));
}

}  // namespace
}  // namespace quarnel::testing
