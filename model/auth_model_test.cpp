// AuthModel against the test server: the lookup, the insert of a new device, the rewrite
// and upsert of a known one (and their row counts with and without clientFoundRows), the
// NULL rules and the first of several rows.
#include "model/auth_model.h"

#include <gtest/gtest.h>

#include "common/db/testing.h"
#include "model/statements.h"
#include "model/testing.h"

namespace quarnel::testing {
namespace {

using model::Auth;
using model::AuthModel;

// The fixed parts of the SQL log records, from the statement set.
const model::sql::AuthStatements& kSql = model::sql::AuthSql();
// The lookup up to its placeholder. The log shows the bound value in that place, so a test appends
// 'm1' in quotes to get the whole record.
const std::string kLookup = TextBefore(kSql.mac_lookup, "?");
// Cut before the parenthesis, so it ends in "VALUES " and a test adds the value list itself.
const std::string kInsert = TextBefore(kSql.save.insert, "(?");
// Starts with the space before ON, so it follows directly on the closing parenthesis of the value
// list.
const std::string kUpsertTail = TextFrom(kSql.save.upsert, " ON DUPLICATE KEY UPDATE");

// Opens models whose statements are logged to log_ and reads table and log back as text, so that
// tests compare whole strings. Open must come before Returning and UnchangedUpsertRows, which ask
// the handle it sets.
class AuthModelTest : public db::testing::DatabaseTest {
 protected:
  // Gives nullopt when no handle could be opened, which is why the tests assert the result before
  // using it.
  std::optional<AuthModel> Open(std::string_view params = "parseTime=true") {
    handle_ = OpenHandle(params, {.log = &log_->log()});
    if (!handle_) return std::nullopt;
    return AuthModel(handle_);
  }

  // "id|wx_nick|wx_no|mac|desc|enable" of every row, by id; NULL as "NULL".
  std::vector<std::string> Rows() {
    // CONCAT_WS skips NULL arguments, so without IFNULL a NULL wx_no would vanish along with its
    // separator and shift the later fields to the left.
    return SelectRows(*server_,
                      "SELECT CONCAT_WS('|', id, wx_nick, IFNULL(wx_no, 'NULL'), mac, "
                      "IFNULL(`desc`, 'NULL'), enable) FROM `" +
                          db_->name() + "`.`auth` ORDER BY id");
  }

  // "[rows:N] sql" of every record.
  std::vector<std::string> Log() {
    std::vector<std::string> out;
    for (const SqlRecord& r : log_->Records()) {
      out.push_back("[rows:" + std::to_string(r.rows) + "] " + r.sql);
    }
    return out;
  }
  // Empty when the handle does not use RETURNING, so one expected text fits either kind of server.
  std::string Returning() const { return handle_->uses_returning() ? " RETURNING `id`" : ""; }
  // What an upsert that changes nothing counts: with RETURNING the database layer counts
  // the returned row.
  std::string UnchangedUpsertRows() const { return handle_->uses_returning() ? "1" : "0"; }

  // Declared before handle_ and so destroyed after it, because the handle is opened with a pointer
  // to this log.
  std::unique_ptr<SqlLogFile> log_ = std::make_unique<SqlLogFile>();
  std::shared_ptr<db::Handle> handle_;
};

TEST_F(AuthModelTest, NewDeviceIsInsertedDisabled) {
  auto model = Open();
  ASSERT_TRUE(model);
  Auth auth{.Mac = "aa:bb"};
  frame::Error err = model->GetOrSave(auth);
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_GT(auth.Id, 0);
  EXPECT_EQ(auth.Enable, 0);
  // The expected row uses the id that GetOrSave filled in. For id 1 it reads "1|0||aa:bb||0": the
  // unset strings are stored as empty text, as NULL would show up as the word NULL.
  EXPECT_EQ(Rows(), std::vector<std::string>{std::to_string(auth.Id) + "|0||aa:bb||0"});
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "[rows:0] " + std::string(kLookup) + "'aa:bb'",
                       "[rows:1] " + std::string(kInsert) + "(0,'','aa:bb','',0)" + Returning(),
                   }));
  // Record 1 is the insert. It is sent from inside SaveRecord, yet its location names
  // auth_model.cpp, because GetOrSave passes its own source location down.
  EXPECT_NE(log_->Records()[1].location.find("model/auth_model.cpp:"), std::string::npos);
}

// Each case stores one row with id 7 and finds it by MAC. The number of writes shows how far the
// save rule went: none for an enabled device, one when the rewrite counts a row, two when it
// counts none and the upsert follows.
TEST_F(AuthModelTest, KnownDevices) {
  struct Case {
    const char* name;
    std::string params;  // of the DSN
    std::string row;     // id 7: wx_nick, wx_no, mac, desc, enable
    int64_t want_enable;
    std::vector<std::string> want_writes;  // after the lookup
    std::string want_row;
  };
  // Fits only the row 3, 'w', 'm1', 'd', 0; cases with other values spell out their own rewrite.
  const std::string rewrite_7 =
      "UPDATE `auth` SET `wx_nick`=3,`wx_no`='w',`mac`='m1',`desc`='d',`enable`=0 WHERE `id` = 7";
  // In the NULL case the rewrite really changes the row, from NULL to empty text, so it counts 1
  // even without clientFoundRows and no upsert is sent.
  const Case cases[] = {
      {"enabled: no write", "", "3, 'w', 'm1', 'd', 1", 1, {}, "7|3|w|m1|d|1"},
      {"disabled: rewrite and upsert change nothing",
       "",
       "3, 'w', 'm1', 'd', 0",
       0,
       {"[rows:0] " + rewrite_7,
        "[rows:{unchanged}] INSERT INTO `auth` (`wx_nick`,`wx_no`,`mac`,`desc`,`enable`,`id`) "
        "VALUES (3,'w','m1','d',0,7)" +
            std::string(kUpsertTail) + "{returning}"},
       "7|3|w|m1|d|0"},
      {"clientFoundRows: the rewrite counts the matched row",
       "clientFoundRows=true",
       "3, 'w', 'm1', 'd', 0",
       0,
       {"[rows:1] " + rewrite_7},
       "7|3|w|m1|d|0"},
      {"enable 2 is not enabled",
       "",
       "3, 'w', 'm1', 'd', 2",
       2,
       // The rewrite sends the row's own values, so it changes nothing either.
       {"[rows:0] UPDATE `auth` SET `wx_nick`=3,`wx_no`='w',`mac`='m1',`desc`='d',`enable`=2 "
        "WHERE `id` = 7",
        "[rows:{unchanged}] INSERT INTO `auth` (`wx_nick`,`wx_no`,`mac`,`desc`,`enable`,`id`) "
        "VALUES (3,'w','m1','d',2,7)" +
            std::string(kUpsertTail) + "{returning}"},
       "7|3|w|m1|d|2"},
      {"NULL columns are written back empty",
       "",
       "3, NULL, 'm1', NULL, 0",
       0,
       {"[rows:1] UPDATE `auth` SET `wx_nick`=3,`wx_no`='',`mac`='m1',`desc`='',`enable`=0 "
        "WHERE `id` = 7"},
       "7|3||m1||0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run("DELETE FROM auth; INSERT INTO auth (id, wx_nick, wx_no, mac, `desc`, enable) VALUES (7, " +
        c.row + ")");
    // Replaced before Open, which passes the log to the new handle. With the old log, Log() would
    // also return the records of earlier cases.
    log_ = std::make_unique<SqlLogFile>();
    auto model = Open(c.params);
    ASSERT_TRUE(model);
    Auth auth{.Mac = "m1"};
    frame::Error err = model->GetOrSave(auth);
    ASSERT_TRUE(err.ok()) << err.text();
    EXPECT_EQ(auth.Id, 7);
    EXPECT_EQ(auth.Enable, c.want_enable);
    std::vector<std::string> want = {"[rows:1] " + std::string(kLookup) + "'m1'"};
    // The marks are filled in here and not in the table, since only an open handle can tell
    // whether RETURNING is in use.
    for (std::string w : c.want_writes) {
      if (size_t at = w.find("{returning}"); at != std::string::npos) {
        // 11 is the length of "{returning}"; "{unchanged}" below has the same length.
        w.replace(at, 11, Returning());
      }
      if (size_t at = w.find("{unchanged}"); at != std::string::npos) {
        w.replace(at, 11, UnchangedUpsertRows());
      }
      want.push_back(w);
    }
    EXPECT_EQ(Log(), want);
    EXPECT_EQ(Rows(), std::vector<std::string>{c.want_row});
  }
}

// Two rows share one MAC, and both cases expect the row with id 1 to be the one that counts,
// whatever the other row's enable says.
TEST_F(AuthModelTest, FirstOfSeveralRowsDecides) {
  struct Case {
    const char* name;
    const char* rows;
    int64_t want_id;
    int64_t want_enable;
    size_t want_records;
  };
  // One record is the lookup alone. Three are the lookup, a rewrite that changes nothing and
  // therefore counts 0, and the upsert.
  const Case cases[] = {
      {"enabled first", "(1, 'dup', 1), (2, 'dup', 0)", 1, 1, 1},
      {"disabled first", "(1, 'dup', 0), (2, 'dup', 1)", 1, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run(std::string("DELETE FROM auth; INSERT INTO auth (id, mac, enable) VALUES ") + c.rows);
    auto model = Open();
    ASSERT_TRUE(model);
    // The cases share one log here, so each looks only at the records added from this point on.
    size_t before = log_->Records().size();
    Auth auth{.Mac = "dup"};
    ASSERT_TRUE(model->GetOrSave(auth).ok());
    EXPECT_EQ(auth.Id, c.want_id);
    EXPECT_EQ(auth.Enable, c.want_enable);
    std::vector<SqlRecord> records = log_->Records();
    ASSERT_EQ(records.size() - before, c.want_records);
    EXPECT_EQ(records[before].rows, 1) << "a read into one record counts one row";
  }
}

// Row 1 has the same MAC and is enabled, but the id condition keeps it from matching; otherwise
// the call would end after the lookup without a write.
TEST_F(AuthModelTest, KnownIdNarrowsTheLookupAndUpsertsUnderIt) {
  Run("INSERT INTO auth (id, mac, enable) VALUES (1, 'm', 1)");
  auto model = Open();
  ASSERT_TRUE(model);
  // Id 9 has no row: the lookup finds nothing, the rewrite nothing, the upsert inserts.
  Auth auth{.Id = 9, .Mac = "m"};
  frame::Error err = model->GetOrSave(auth);
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "[rows:0] " + std::string(kLookup) + "'m' AND `auth`.`id` = 9",
                       "[rows:0] UPDATE `auth` SET `wx_nick`=0,`wx_no`='',`mac`='m',`desc`='',"
                       "`enable`=0 WHERE `id` = 9",
                       "[rows:1] INSERT INTO `auth` (`wx_nick`,`wx_no`,`mac`,`desc`,`enable`,`id`) "
                       "VALUES (0,'','m','',0,9)" +
                           std::string(kUpsertTail) + Returning(),
                   }));
  // Both rows now hold MAC 'm': row 1 is untouched, and row 9 carries the record's own fields with
  // enable 0.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1|0||m||1", "9|0||m||0"}));
}

TEST_F(AuthModelTest, LookupErrorsAreIgnoredAndTheWriteErrorReturned) {
  auto model = Open();
  ASSERT_TRUE(model);
  // Dropped after Open, so that both statements of GetOrSave fail. The id stays 0 after the failed
  // lookup, which leads the save rule to the insert and not to the rewrite.
  Run("DROP TABLE auth");
  Auth auth{.Mac = "m"};
  frame::Error err = model->GetOrSave(auth);
  ASSERT_FALSE(err.ok());
  // 1146 with SQLSTATE 42S02 is MySQL's error for a table that does not exist.
  EXPECT_TRUE(err.text().starts_with("Error 1146 (42S02): Table ")) << err.text();
  std::vector<SqlRecord> records = log_->Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_FALSE(records[0].error.empty()) << "the lookup failed";
  EXPECT_EQ(records[1].error, err.text()) << "and the insert was tried all the same";
  EXPECT_TRUE(records[1].sql.starts_with(kInsert)) << records[1].sql;
}

}  // namespace
}  // namespace quarnel::testing
