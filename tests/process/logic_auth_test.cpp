// Auth through the real binary: new, enabled and disabled devices, a MAC in several rows,
// and the rewrite and upsert of a known device with and without clientFoundRows, as the
// SQL log on the process's standard output shows them.
#include <gtest/gtest.h>

#include "model/statements.h"
#include "tests/process/logic_service.h"

namespace quarnel::testing {
namespace {

// The fixed parts of the SQL log records, from the statement set.
const std::string kLookup = TextBefore(model::sql::AuthSql().mac_lookup, "?");
const std::string kUpsert = TextBefore(model::sql::AuthSql().save.upsert, "(?");

class AuthTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = db::testing::TestServer::FromEnvironment();
    if (!server_) return;
    service_ = std::make_unique<QuarnelService>(*server_, "parseTime=true");
    found_rows_ = std::make_unique<QuarnelService>(*server_, "parseTime=true&clientFoundRows=true");
  }
  static void TearDownTestSuite() {
    service_.reset();
    found_rows_.reset();
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "needs the test database server";
    ASSERT_TRUE(service_->ready()) << service_->Stderr();
    ASSERT_TRUE(found_rows_->ready()) << found_rows_->Stderr();
  }

  // The records about `mac` (the statements that name it) written since `from`.
  static std::vector<SqlRecord> RecordsFor(QuarnelService& service, const std::string& mac,
                                           size_t from) {
    std::vector<SqlRecord> all = service.SqlLog();
    std::vector<SqlRecord> out;
    for (size_t i = from; i < all.size(); ++i) {
      if (all[i].sql.find("'" + mac + "'") != std::string::npos) out.push_back(all[i]);
    }
    return out;
  }
  // "wx_nick|wx_no|mac|desc|enable" of the rows with `mac`, by id.
  static std::vector<std::string> Rows(QuarnelService& service, const std::string& mac) {
    return service.Select(
        "SELECT CONCAT_WS('|', wx_nick, IFNULL(wx_no, 'NULL'), mac, IFNULL(`desc`, 'NULL'), "
        "enable) FROM {db}.auth WHERE mac = '" +
        mac + "' ORDER BY id");
  }

  static inline std::optional<db::testing::TestServer> server_;
  static inline std::unique_ptr<QuarnelService> service_;
  static inline std::unique_ptr<QuarnelService> found_rows_;
};

TEST_F(AuthTest, NewDeviceIsStoredDisabledAndStaysUnchanged) {
  bool enable = true;
  size_t from = service_->SqlLog().size();
  grpc::Status status = service_->Auth("11:22:33:44:55:66", &enable);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_FALSE(enable);
  EXPECT_EQ(Rows(*service_, "11:22:33:44:55:66"),
            std::vector<std::string>{"0||11:22:33:44:55:66||0"});
  std::vector<SqlRecord> first = RecordsFor(*service_, "11:22:33:44:55:66", from);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].sql, std::string(kLookup) + "'11:22:33:44:55:66'");
  EXPECT_EQ(first[0].rows, 0);
  EXPECT_TRUE(
      first[1].sql.starts_with("INSERT INTO `auth` (`wx_nick`,`wx_no`,`mac`,`desc`,"
                               "`enable`) VALUES (0,'','11:22:33:44:55:66','',0)"))
      << first[1].sql;
  EXPECT_EQ(first[1].rows, 1);

  // Asked again: still false; the device is rewritten with its own values, which changes
  // nothing, so the upsert follows and changes nothing either.
  from = service_->SqlLog().size();
  ASSERT_TRUE(service_->Auth("11:22:33:44:55:66", &enable).ok());
  EXPECT_FALSE(enable);
  std::vector<SqlRecord> again = RecordsFor(*service_, "11:22:33:44:55:66", from);
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[0].rows, 1);
  EXPECT_TRUE(again[1].sql.starts_with(
      "UPDATE `auth` SET `wx_nick`=0,`wx_no`='',`mac`='11:22:33:44:55:66',`desc`='',`enable`=0 "
      "WHERE `id` = "))
      << again[1].sql;
  EXPECT_EQ(again[1].rows, 0);
  EXPECT_TRUE(again[2].sql.starts_with(kUpsert)) << again[2].sql;
  EXPECT_EQ(Rows(*service_, "11:22:33:44:55:66"),
            std::vector<std::string>{"0||11:22:33:44:55:66||0"});

  // Once its row is enabled, the device is.
  service_->Run("UPDATE auth SET enable = 1 WHERE mac = '11:22:33:44:55:66'");
  ASSERT_TRUE(service_->Auth("11:22:33:44:55:66", &enable).ok());
  EXPECT_TRUE(enable);
}

TEST_F(AuthTest, StoredDevices) {
  struct Case {
    const char* name;
    std::string rows;  // (wx_nick, wx_no, mac, desc, enable) tuples, in id order
    std::string mac;
    bool want_enable;
    size_t want_writes;
  };
  const Case cases[] = {
      {"enable 1", "(5, 'w', 'm-on', 'd', 1)", "m-on", true, 0},
      {"enable 2", "(5, 'w', 'm-two', 'd', 2)", "m-two", false, 2},
      {"several rows, the enabled one first", "(0, '', 'm-dup1', '', 1), (0, '', 'm-dup1', '', 0)",
       "m-dup1", true, 0},
      {"several rows, a disabled one first", "(0, '', 'm-dup0', '', 0), (0, '', 'm-dup0', '', 1)",
       "m-dup0", false, 2},
      // NULL texts are read as empty and written back empty: the rewrite changes the row.
      {"NULL columns", "(5, NULL, 'm-null', NULL, 0)", "m-null", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_->Run("INSERT INTO auth (wx_nick, wx_no, mac, `desc`, enable) VALUES " + c.rows);
    size_t from = service_->SqlLog().size();
    bool enable = !c.want_enable;
    grpc::Status status = service_->Auth(c.mac, &enable);
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_EQ(enable, c.want_enable);
    std::vector<SqlRecord> records = RecordsFor(*service_, c.mac, from);
    ASSERT_EQ(records.size(), 1 + c.want_writes);
    EXPECT_EQ(records[0].rows, 1);
  }
  EXPECT_EQ(Rows(*service_, "m-null"), std::vector<std::string>{"5||m-null||0"});
}

TEST_F(AuthTest, ClientFoundRowsCountsTheMatchedRow) {
  found_rows_->Run(
      "INSERT INTO auth (wx_nick, wx_no, mac, `desc`, enable) VALUES (0, '', 'm-found', '', 0)");
  size_t from = found_rows_->SqlLog().size();
  bool enable = true;
  ASSERT_TRUE(found_rows_->Auth("m-found", &enable).ok());
  EXPECT_FALSE(enable);
  // Only the rewrite: it reports the row it matched, so no upsert follows.
  std::vector<SqlRecord> records = RecordsFor(*found_rows_, "m-found", from);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[1].sql.starts_with("UPDATE `auth` SET ")) << records[1].sql;
  EXPECT_EQ(records[1].rows, 1);
  EXPECT_EQ(Rows(*found_rows_, "m-found"), std::vector<std::string>{"0||m-found||0"});
}

}  // namespace
}  // namespace quarnel::testing
