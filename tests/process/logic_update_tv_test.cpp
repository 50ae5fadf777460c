// UpdateTv through the real binary: every row of its effects on `tvs`, and the reply that
// never waits for the database work.
#include <gtest/gtest.h>

#include "tests/process/logic_service.h"

namespace quarnel::testing {
namespace {

using namespace std::chrono_literals;

pb::UpdateTvReq Report(uint64_t id, std::string name, std::string url, bool fail) {
  pb::UpdateTvReq req;
  req.set_id(id);
  req.set_name(std::move(name));
  req.set_url(std::move(url));
  req.set_fail(fail);
  return req;
}

class UpdateTvTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = db::testing::TestServer::FromEnvironment();
    if (server_) service_ = std::make_unique<QuarnelService>(*server_, "parseTime=true");
  }
  static void TearDownTestSuite() { service_.reset(); }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "needs the test database server";
    ASSERT_TRUE(service_->ready()) << service_->Stderr();
    // Rows 1 and 2 share a URL; the time stamps are old so that a new one shows.
    service_->Run(
        "DELETE FROM tvs; INSERT INTO tvs (id, name, url, address, update_time) VALUES "
        "(1, 'one', 'http://dup', 'a1', '2001-01-01 00:00:00'), "
        "(2, 'two', 'http://dup', 'a2', '2001-01-01 00:00:00'), "
        "(3, 'three', 'http://three', '', NULL)");
  }

  // "id|name|url|address|stamped|fail_count" of every row by id, where stamped is "now"
  // for an update_time within the last minute (UTC), else the stored value.
  std::vector<std::string> Rows() {
    return service_->Select(
        "SELECT CONCAT_WS('|', id, name, url, address, IF(update_time >= UTC_TIMESTAMP() - "
        "INTERVAL 1 MINUTE, 'now', IFNULL(update_time, 'NULL')), fail_count) FROM {db}.tvs "
        "ORDER BY id");
  }
  size_t CountOf(std::string_view sql) {
    size_t n = 0;
    for (const SqlRecord& r : service_->SqlLog()) n += r.sql == sql ? 1 : 0;
    return n;
  }

  static inline std::optional<db::testing::TestServer> server_;
  static inline std::unique_ptr<QuarnelService> service_;
};

TEST_F(UpdateTvTest, EffectsOnTheTable) {
  const std::string row2 = "2|two|http://dup|a2|2001-01-01 00:00:00|0";
  const std::string row3 = "3|three|http://three||NULL|0";
  struct Case {
    const char* name;
    pb::UpdateTvReq req;
    std::vector<std::string> want;  // rows once the report's work is done
  };
  const Case cases[] = {
      {"an id, no failure: stamped",
       Report(1, "ignored", "ignored", false),
       {"1|one|http://dup|a1|now|0", row2, row3}},
      {"an id and a failure: stamped and counted",
       Report(1, "ignored", "ignored", true),
       {"1|one|http://dup|a1|now|1", row2, row3}},
      {"id 0, a known URL: the first row with it, name ignored",
       Report(0, "ignored", "http://dup", false),
       {"1|one|http://dup|a1|now|0", row2, row3}},
      {"id 0, a known URL and a failure",
       Report(0, "ignored", "http://dup", true),
       {"1|one|http://dup|a1|now|1", row2, row3}},
      {"id 0, a new URL: a new row, the failure ignored",
       Report(0, "new", "http://new", true),
       {"1|one|http://dup|a1|2001-01-01 00:00:00|0", row2, row3, "4|new|http://new||now|0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    grpc::Status status = service_->UpdateTv(c.req);
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_TRUE(Eventually([&] { return Rows() == c.want; })) << ::testing::PrintToString(Rows());
  }
}

TEST_F(UpdateTvTest, AnIdWithoutRowChangesNothing) {
  std::vector<std::string> before = Rows();
  ASSERT_TRUE(service_->UpdateTv(Report(999, "n", "http://999", true)).ok());
  // Both statements ran, reporting no row; nothing was created.
  EXPECT_TRUE(Eventually(
      [&] { return CountOf("UPDATE `tvs` SET `fail_count`=fail_count + 1 WHERE id = 999") == 1; }));
  std::vector<SqlRecord> stamps;
  EXPECT_TRUE(Eventually([&] {
    stamps.clear();
    for (const SqlRecord& r : service_->SqlLog()) {
      if (r.sql.starts_with("UPDATE `tvs` SET `update_time`=") &&
          r.sql.ends_with(" WHERE id = 999")) {
        stamps.push_back(r);
      }
    }
    return stamps.size() == 1;
  }));
  ASSERT_EQ(stamps.size(), 1u);
  EXPECT_EQ(stamps[0].rows, 0);
  EXPECT_EQ(Rows(), before);
}

// Threads of the process, from /proc.
int ThreadsOf(pid_t pid) {
  std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("\nThreads:");
  return at == std::string::npos ? -1 : std::stoi(status.substr(at + 9));
}

TEST_F(UpdateTvTest, TheReplyDoesNotWaitForTheDatabase) {
  constexpr int kReports = 200;
  const std::string lookup =
      "SELECT `tvs`.`id`,`tvs`.`name`,`tvs`.`url`,`tvs`.`address`,`tvs`.`update_time` FROM "
      "`tvs` WHERE url = 'http://queued'";
  {
    TableLock lock(*server_, "`" + service_->dbname() + "`.`tvs`");
    ASSERT_TRUE(lock.locked());
    int threads_before = ThreadsOf(service_->pid());
    ASSERT_GT(threads_before, 0);
    // Every report is answered while no statement on `tvs` can finish.
    for (int i = 0; i < kReports; ++i) {
      grpc::Status status = service_->UpdateTv(Report(0, "queued", "http://queued", false));
      ASSERT_TRUE(status.ok()) << status.error_message();
    }
    EXPECT_EQ(CountOf(lookup), 0u);
    // The waiting reports queue as small tasks; they do not hold a thread each.
    EXPECT_LT(ThreadsOf(service_->pid()), threads_before + kReports / 4);
  }
  // Then every queued report runs: concurrently and not serialized, so several may find
  // no row and insert one each.
  EXPECT_TRUE(Eventually([&] { return CountOf(lookup) == kReports; })) << CountOf(lookup);
  auto queued = service_->Select("SELECT COUNT(*) FROM {db}.tvs WHERE url = 'http://queued'");
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_GE(std::stoi(queued[0]), 1);
}

}  // namespace
}  // namespace quarnel::testing
