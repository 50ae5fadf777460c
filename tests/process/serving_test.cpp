// Serving as operators and peers meet it, through the real binary: a ListenOn without a
// host, callers over IPv6, a caller that cancels, calls held up by a table lock, the store
// work of calls that have ended, and the protobuf library's own diagnostics.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "model/testing.h"
#include "quarnel.grpc.pb.h"
#include "tests/process/scratch_service.h"

namespace quarnel::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class ServingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = db::testing::TestServer::FromEnvironment();
    if (!server_) GTEST_SKIP() << "needs the test database server";
  }

  // The binary over a scratch database of its own, with `settings` (top-level YAML lines,
  // "{port}" for a free port) and `dsn_params` in its data source name. Table and dbname
  // then name that database.
  QuarnelProcess& Start(const std::string& settings,
                        const std::string& dsn_params = "parseTime=true") {
    services_.push_back(
        std::make_unique<ScratchService>(*server_, "Name: serving\n" + settings, dsn_params));
    return services_.back()->process();
  }

  const std::string& dbname() const { return services_.back()->dbname(); }
  std::string Table(const std::string& table) const { return services_.back()->Table(table); }

  std::optional<db::testing::TestServer> server_;
  std::vector<std::unique_ptr<TempDir>> dirs_;             // folders of the tests' own
  std::vector<std::unique_ptr<ScratchService>> services_;  // stopped before those folders
};

std::unique_ptr<pb::QuarnelCenter::Stub> StubFor(const std::string& target) {
  return pb::QuarnelCenter::NewStub(
      grpc::CreateChannel(target, grpc::InsecureChannelCredentials()));
}

grpc::Status SearchTv(pb::QuarnelCenter::Stub& stub, const std::string& name,
                      pb::SearchTvReplay* reply, std::chrono::seconds deadline = 10s) {
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + deadline);
  pb::SearchTvReq req;
  req.set_tvname(name);
  return stub.SearchTv(&ctx, req, reply);
}

// The JSON log lines in `output` whose content mentions `text`.
std::vector<json> LinesMentioning(const std::string& output, const std::string& text) {
  std::vector<json> found;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("{")) continue;
    json parsed = json::parse(line, nullptr, false);
    if (parsed.is_discarded() || !parsed.contains("content")) continue;
    if (parsed["content"].get<std::string>().find(text) != std::string::npos) {
      found.push_back(std::move(parsed));
    }
  }
  return found;
}

// Milliseconds of a "duration" field such as "12.3ms".
double Millis(const json& line) { return std::stod(line["duration"].get<std::string>()); }

// An Auth call in flight; its status once answered.
class PendingAuth {
 public:
  PendingAuth(pb::QuarnelCenter::Stub& stub, const std::string& mac) {
    ctx_.set_deadline(std::chrono::system_clock::now() + 60s);
    req_.set_mac(mac);
    stub.async()->Auth(&ctx_, &req_, &reply_, [this](grpc::Status st) {
      status_ = std::move(st);
      answered_.store(true);
    });
  }
  ~PendingAuth() {
    // The client library needs the call to end before its context goes.
    ctx_.TryCancel();
    (void)Wait();
  }
  PendingAuth(const PendingAuth&) = delete;
  PendingAuth& operator=(const PendingAuth&) = delete;

  // Waits for the answer (the client's callback) for up to 20 s.
  std::optional<grpc::Status> Wait() {
    if (!Eventually([this] { return answered_.load(); })) return std::nullopt;
    return status_;
  }
  bool answered() const { return answered_.load(); }
  void Cancel() { ctx_.TryCancel(); }

 private:
  grpc::ClientContext ctx_;
  pb::AuthReq req_;
  pb::AuthReplay reply_;
  grpc::Status status_;  // written before answered_
  std::atomic<bool> answered_{false};
};

TEST_F(ServingTest, EmptyHostServesEveryInterface) {
  QuarnelProcess& p = Start("ListenOn: :{port}\nLog:\n  Level: info\n");
  ASSERT_TRUE(p.ready()) << p.child().Stderr();
  std::string port = std::to_string(p.port());
  EXPECT_NE(p.child().Stdout().find("Starting rpc server at :" + port + "...\n"),
            std::string::npos);

  // IPv4 and IPv6 callers alike; each info line names its caller as host:port.
  struct Case {
    std::string target;
    std::string peer;  // pattern of the peer in the info line
  } cases[] = {
      {"127.0.0.1:" + port, R"(127\.0\.0\.1:\d+)"},
      {"ipv6:[::1]:" + port, R"(\[::1\]:\d+)"},
  };
  for (const Case& c : cases) {
    pb::SearchTvReplay reply;
    grpc::Status status = SearchTv(*StubFor(c.target), "", &reply);
    EXPECT_TRUE(status.ok()) << c.target << ": " << status.error_message();
    std::regex line(R"("content":")" + c.peer + R"( - /pb\.QuarnelCenter/SearchTv - \{\}")");
    EXPECT_TRUE(Eventually([&] { return std::regex_search(p.child().Stdout(), line); }))
        << c.target << "\n"
        << p.child().Stdout();
  }

  // Another server on the same port, by any spelling, fails its start in the usual words.
  for (const std::string& listen_on : {":" + port, "127.0.0.1:" + port, "[::1]:" + port}) {
    ScratchService started(*server_, "Name: serving\nListenOn: \"" + listen_on + "\"\n", "");
    ChildProcess& second = started.child();
    EXPECT_EQ(second.Wait(30s), 2) << listen_on;
    EXPECT_NE(second.Stdout().find("Starting rpc server at " + listen_on + "...\n"),
              std::string::npos)
        << second.Stdout();
    EXPECT_NE(second.Stderr().find("listen tcp " + listen_on + ": bind: Address already in use"),
              std::string::npos)
        << second.Stderr();
  }
}

TEST_F(ServingTest, CancelledCallIsAnsweredWhileItsHandlerBlocks) {
  QuarnelProcess& p = Start("ListenOn: 127.0.0.1:{port}\nLog:\n  Level: info\n");
  ASSERT_TRUE(p.ready()) << p.child().Stderr();
  auto stub = pb::QuarnelCenter::NewStub(p.Channel());
  auto auth_records = [&] {
    return RecordsStartingWith(ParseSqlRecords(p.child().Stdout()), "SELECT `auth`");
  };
  {
    TableLock lock(*server_, Table("auth"));
    ASSERT_TRUE(lock.locked());
    PendingAuth call(*stub, "02:00:00:00:00:01");
    // The lookup has reached the server and waits for the lock.
    ASSERT_TRUE(Eventually([&] {
      return !SelectRows(*server_,
                         "SELECT ID FROM information_schema.PROCESSLIST WHERE DB = '" + dbname() +
                             "' AND STATE LIKE 'Waiting for table%' AND INFO LIKE '%`auth`%'")
                  .empty();
    }));
    call.Cancel();
    ASSERT_TRUE(call.Wait());

    // The call is logged as soon as the caller has gone: an info line with the time it
    // lived, not the slow line of a call answered at its 2-second limit.
    std::vector<json> lines;
    ASSERT_TRUE(Eventually([&] {
      lines = LinesMentioning(p.child().Stdout(), "/pb.QuarnelCenter/Auth");
      return !lines.empty();
    })) << p.child().Stdout();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["level"], "info") << lines[0].dump();
    EXPECT_LT(Millis(lines[0]), 500) << lines[0].dump();
    // Meanwhile the handler still waits for its statement.
    EXPECT_TRUE(auth_records().empty());
  }
  // A statement that had started runs to completion.
  EXPECT_TRUE(Eventually([&] { return !auth_records().empty(); })) << p.child().Stdout();
}

TEST_F(ServingTest, TableLockHoldsUpOnlyTheCallsOnThatTable) {
  QuarnelProcess& p = Start("ListenOn: 127.0.0.1:{port}\nTimeout: 30000\n");
  ASSERT_TRUE(p.ready()) << p.child().Stderr();
  ASSERT_TRUE(
      server_->Run("INSERT INTO tvs (id, name, url) VALUES (7, 'Arena', 'http://a')", dbname())
          .ok());
  auto stub = pb::QuarnelCenter::NewStub(p.Channel());
  constexpr int kBlocked = 34;
  std::vector<std::unique_ptr<PendingAuth>> calls;
  {
    TableLock lock(*server_, Table("auth"));
    ASSERT_TRUE(lock.locked());
    for (int i = 0; i < kBlocked; ++i) {
      calls.push_back(std::make_unique<PendingAuth>(*stub, "02:00:00:00:01:" + std::to_string(i)));
    }
    std::string waiting = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '" +
                          dbname() + "' AND STATE LIKE 'Waiting for table%'";
    ASSERT_TRUE(Eventually([&] {
      return SelectRows(*server_, waiting)[0] == std::to_string(kBlocked);
    })) << SelectRows(*server_, waiting)[0];

    // A search on the other table is answered while every one of them still waits.
    pb::SearchTvReplay reply;
    grpc::Status status = SearchTv(*stub, "Arena", &reply, 5s);
    ASSERT_TRUE(status.ok()) << status.error_message();
    ASSERT_EQ(reply.tv_size(), 1);
    EXPECT_EQ(reply.tv(0).id(), 7u);
    for (const auto& call : calls) EXPECT_FALSE(call->answered());
  }
  for (const auto& call : calls) {
    std::optional<grpc::Status> status = call->Wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->ok()) << status->error_message();
  }
}

TEST_F(ServingTest, EndedCallsStartNoStoreWorkButReportsLand) {
  // Zero limits: the timeout link answers these calls before their handlers run.
  QuarnelProcess& p = Start(
      "ListenOn: 127.0.0.1:{port}\nMethodTimeouts:\n"
      "  - FullMethod: /pb.QuarnelCenter/Auth\n    Timeout: 0s\n"
      "  - FullMethod: /pb.QuarnelCenter/UpdateTv\n    Timeout: 0s\n");
  ASSERT_TRUE(p.ready()) << p.child().Stderr();
  auto stub = pb::QuarnelCenter::NewStub(p.Channel());

  grpc::ClientContext auth_ctx;
  pb::AuthReq auth;
  auth.set_mac("02:00:00:00:02:01");
  pb::AuthReplay auth_reply;
  EXPECT_EQ(stub->Auth(&auth_ctx, auth, &auth_reply).error_code(),
            grpc::StatusCode::DEADLINE_EXCEEDED);
  grpc::ClientContext update_ctx;
  pb::UpdateTvReq update;
  update.set_name("late");
  update.set_url("http://late");
  pb::UpdateTvReplay update_reply;
  EXPECT_EQ(stub->UpdateTv(&update_ctx, update, &update_reply).error_code(),
            grpc::StatusCode::DEADLINE_EXCEEDED);

  // The report lands; the device is never looked up or stored.
  EXPECT_TRUE(Eventually([&] {
    return SelectRows(*server_, "SELECT COUNT(*) FROM " + Table("tvs") +
                                    " WHERE url = 'http://late'")[0] == "1";
  }));
  pb::SearchTvReplay reply;
  ASSERT_TRUE(SearchTv(*stub, "late", &reply).ok());  // the Auth's work had its turn
  EXPECT_EQ(SelectRows(*server_, "SELECT COUNT(*) FROM " + Table("auth"))[0], "0");
  for (const SqlRecord& r : ParseSqlRecords(p.child().Stdout())) {
    EXPECT_EQ(r.sql.find("`auth`"), std::string::npos) << r.sql;
  }
}

TEST_F(ServingTest, ProtobufDiagnosticsBecomeThrottledErrorLines) {
  // A SearchTvReq whose TvName is not valid UTF-8.
  const std::string bad_request("\x0a\x02\xff\xfe", 4);
  constexpr int kBurst = 30;
  const std::string kInvalid = "contains invalid UTF-8 data when parsing";

  // On the console every line passes, as stack lines do there.
  {
    QuarnelProcess& p = Start("ListenOn: 127.0.0.1:{port}\nLog:\n  Level: error\n");
    ASSERT_TRUE(p.ready()) << p.child().Stderr();
    for (int i = 0; i < kBurst; ++i) {
      EXPECT_EQ(CallRaw(p.Channel(), "/pb.QuarnelCenter/SearchTv", bad_request).error_code(),
                grpc::StatusCode::INTERNAL);
    }
    EXPECT_TRUE(Eventually([&] {
      return LinesMentioning(p.child().Stderr(), kInvalid).size() == size_t{kBurst};
    })) << p.child().Stderr();
    EXPECT_EQ(p.child().Stderr().find("[libprotobuf"), std::string::npos);
  }

  // The reply side: a stored name read through a connection whose character set turns it
  // into bytes that are not UTF-8 ("Café" in latin1).
  {
    QuarnelProcess& p = Start("ListenOn: 127.0.0.1:{port}\nLog:\n  Level: error\n",
                              "parseTime=true&charset=latin1");
    ASSERT_TRUE(p.ready()) << p.child().Stderr();
    ASSERT_TRUE(server_
                    ->Run("INSERT INTO tvs (name, url) VALUES "
                          "(CONVERT(UNHEX('436166C3A9') USING utf8mb4), 'http://cafe')",
                          dbname())
                    .ok());
    pb::SearchTvReplay reply;
    grpc::Status status = SearchTv(*pb::QuarnelCenter::NewStub(p.Channel()), "Caf", &reply);
    RecordProperty("reply_side_status",
                   std::to_string(status.error_code()) + " " + status.error_message());
    EXPECT_TRUE(Eventually([&] {
      return LinesMentioning(p.child().Stderr(), "contains invalid UTF-8 data when serializing")
                 .size() == 1;
    })) << p.child().Stderr();
    EXPECT_EQ(p.child().Stderr().find("[libprotobuf"), std::string::npos);
  }

  // In log files they pass the gate with the stack lines' cooldown.
  const TempDir& logs = *dirs_.emplace_back(std::make_unique<TempDir>());
  QuarnelProcess& p =
      Start("ListenOn: 127.0.0.1:{port}\nLog:\n  Mode: file\n  Path: " + logs.path() +
            "\n  StackCooldownMillis: 1000\n");
  ASSERT_TRUE(p.ready()) << p.child().Stderr();
  for (int i = 0; i < kBurst; ++i) {
    (void)CallRaw(p.Channel(), "/pb.QuarnelCenter/SearchTv", bad_request);
  }
  std::this_thread::sleep_for(1200ms);  // past the cooldown: the next line passes
  (void)CallRaw(p.Channel(), "/pb.QuarnelCenter/SearchTv", bad_request);

  // Every line is written or counted, and the count is reported before the next written.
  size_t written = 0, discarded = 0;
  auto tally = [&] {
    std::string error_log = ReadFile(logs.path() + "/error.log");
    written = LinesMentioning(error_log, kInvalid).size();
    discarded = 0;
    for (const json& line : LinesMentioning(error_log, "Discarded ")) {
      discarded += std::stoul(line["content"].get<std::string>().substr(10));
    }
    return written + discarded == kBurst + 1;
  };
  EXPECT_TRUE(Eventually(tally)) << written << " written, " << discarded << " discarded";
  EXPECT_GE(written, 1u);
  EXPECT_GE(discarded, 1u);
  EXPECT_EQ(p.child().Stderr().find("[libprotobuf"), std::string::npos) << p.child().Stderr();
}

}  // namespace
}  // namespace quarnel::testing
