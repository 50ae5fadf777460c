// TvModel against the test server: the statements it sends (as the SQL log shows them),
// the save rule, the NULL rules and the scan errors of a DSN without parseTime.
#include "model/tv_model.h"

#include <gtest/gtest.h>

#include <regex>

#include "common/db/testing.h"
#include "model/statements.h"
#include "model/testing.h"

namespace quarnel::testing {
namespace {

using model::Tv;
using model::TvModel;

// The fixed parts of the SQL log records, from the statement set.
const model::sql::TvStatements& kSql = model::sql::TvSql();
// Ends with the space after the table name, so a test appends "WHERE ..." directly to get a full
// statement.
const std::string kSelect = TextBefore(kSql.name_search, "WHERE");
// Runs up to and including the "(" of VALUES, so the first rendered value follows at once.
const std::string kInsert = TextBefore(kSql.save.insert, "?");
const std::string kTimeStamp = TextBefore(kSql.time_stamp, "?");
// Its only "?" is the id, so this prefix plus an id is the whole statement. The time stamp text
// above instead stops right before the time, which differs from run to run.
const std::string kFailureCount = TextBefore(kSql.failure_count, "?");

frame::SystemTime Utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  using namespace std::chrono;
  return sys_days(year{y} / month{mo} / day{d}) + hours{h} + minutes{mi} + seconds{s};
}

class TvModelTest : public db::testing::DatabaseTest {
 protected:
  // Gives nullopt when no handle could be opened, so each test asserts the model before using it.
  // Any log set in `options` is replaced by the fixture's own.
  std::optional<TvModel> Open(std::string_view params = "parseTime=true",
                              db::OpenOptions options = {}) {
    options.log = &log_.log();
    auto handle = OpenHandle(params, options);
    if (!handle) return std::nullopt;
    return TvModel(handle, failure_counts_);
  }

  // "id|name|url|address|update_time|fail_count" of every row, by id.
  std::vector<std::string> Rows() {
    return SelectRows(*server_,
                      "SELECT CONCAT_WS('|', id, name, url, address, IFNULL(update_time, 'NULL'), "
                      "fail_count) FROM `" +
                          db_->name() + "`.`tvs` ORDER BY id");
  }

  // Seconds between the row's update_time and now (UTC), or -1000 when it is NULL.
  int64_t AgeOf(uint64_t id) {
    auto rows = SelectRows(*server_,
                           "SELECT IFNULL(TIMESTAMPDIFF(SECOND, update_time, "
                           "UTC_TIMESTAMP()), -1000) FROM `" +
                               db_->name() + "`.`tvs` WHERE id = " + std::to_string(id));
    // A missing row gives -2000, distinct from the -1000 of a NULL time. Both fall outside the
    // range of 0 to 59 that the tests accept as just stamped.
    return rows.empty() ? -2000 : std::stoll(rows[0]);
  }

  SqlLogFile log_;
  // Declared after the log: destroyed first, it finishes the counts that still write to it.
  frame::Executor failure_counts_{"tv-fail-count", 4};
};

// Shows that the name goes into the pattern unescaped and yet is only ever a value: wildcards in
// it work, while a quote cannot end the literal.
TEST_F(TvModelTest, NameSearchMatchesAsLikePattern) {
  Run("INSERT INTO tvs (id, name, url, update_time) VALUES "
      "(1, 'CCTV-1', 'http://a/1', '2024-08-06 02:53:00'), (2, 'CCTV_2', 'http://a/2', NULL), "
      "(3, 'news', 'http://a/3', NULL)");
  auto model = Open();
  ASSERT_TRUE(model);
  struct Case {
    std::string name;
    std::vector<uint64_t> want;
  };
  // The model wraps each name in "%". "V_1" becomes "%V_1%", which finds "CCTV-1" but not
  // "CCTV_2", as that has a 2 after the separator. "_2" needs one character before a 2, which only
  // "CCTV_2" has.
  const Case cases[] = {
      {"CCTV", {1, 2}},     {"V_1", {1}},  // "_" matches any one character
      {"%", {1, 2, 3}},                    // "%" matches anything
      {"_2", {2}},                         //
      {"' OR 1=1 -- ", {}},                // a value, never SQL
      {"zzz", {}},
  };
  for (const Case& c : cases) {
    model::TvRows found = model->TableFindByName(c.name);
    EXPECT_TRUE(found.err.ok()) << found.err.text();
    std::vector<uint64_t> ids;
    for (const Tv& tv : found.rows) ids.push_back(tv.ID);
    EXPECT_EQ(ids, c.want) << c.name;
  }

  model::TvRows cctv = model->TableFindByName("CCTV");
  ASSERT_EQ(cctv.rows.size(), 2u);
  EXPECT_EQ(cctv.rows[0].Name, "CCTV-1");
  EXPECT_EQ(cctv.rows[0].Url, "http://a/1");
  EXPECT_EQ(cctv.rows[0].Address, "");
  // The column's text is read as UTC, so the expected value is built from the same digits without
  // a zone shift.
  EXPECT_EQ(cctv.rows[0].UpdateTime, Utc(2024, 8, 6, 2, 53, 0));
  EXPECT_FALSE(cctv.rows[1].UpdateTime.has_value()) << "NULL leaves the timestamp absent";

  std::vector<SqlRecord> records = log_.Records();
  // One record for each call: the six cases and the extra "CCTV" search make seven. Record 4 is
  // therefore the fifth case, the one with the quote.
  ASSERT_EQ(records.size(), std::size(cases) + 1);
  EXPECT_EQ(records[0].sql, std::string(kSelect) + "WHERE name LIKE '%CCTV%' LIMIT 9000");
  EXPECT_EQ(records[0].rows, 2);
  // The log renders the quote with a backslash before it; the doubled backslash here is C++
  // escaping for that single one.
  EXPECT_EQ(records[4].sql, std::string(kSelect) + "WHERE name LIKE '%\\' OR 1=1 -- %' LIMIT 9000");
  EXPECT_NE(records[0].location.find("model/tv_model.cpp:"), std::string::npos)
      << records[0].location;
}

// Stores one matching row more than the limit, so a text without its LIMIT would return 9001. The
// rows come from seq_1_to_9001, a virtual table of MariaDB's sequence engine that yields the
// numbers 1 to 9001.
TEST_F(TvModelTest, NameSearchReadsAtMost9000Rows) {
  Run("INSERT INTO tvs (name, url) SELECT CONCAT('n', seq), 'u' FROM seq_1_to_9001");
  auto model = Open();
  ASSERT_TRUE(model);
  model::TvRows found = model->TableFindByName("n");
  EXPECT_TRUE(found.err.ok()) << found.err.text();
  EXPECT_EQ(found.rows.size(), 9000u);
}

// A scan error must neither end the read nor lose the row it occurred in. Rows 1 and 3 hold a time
// and fail on that one column; row 2 holds NULL and reads without error.
TEST_F(TvModelTest, WithoutParseTimeRowsKeepTheirFieldsAndReportScanErrors) {
  Run("INSERT INTO tvs (id, name, url, address, update_time) VALUES "
      "(1, 'a1', 'u1', 'x', '2024-08-06 02:53:00'), (2, 'a2', 'u2', '', NULL), "
      "(3, 'a3', 'u3', '', '2025-01-02 03:04:05')");
  // Empty parameters replace the fixture's default "parseTime=true", which is what makes the time
  // column unreadable.
  auto model = Open("");
  ASSERT_TRUE(model);
  model::TvRows found = model->TableFindByName("a");
  ASSERT_EQ(found.rows.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(found.rows[i].ID, i + 1);
    EXPECT_EQ(found.rows[i].Name, "a" + std::to_string(i + 1));
    EXPECT_EQ(found.rows[i].Url, "u" + std::to_string(i + 1));
    EXPECT_FALSE(found.rows[i].UpdateTime.has_value());
  }
  EXPECT_EQ(found.rows[0].Address, "x");

  // One error per row with a time in it (a NULL reads fine), joined by "; ".
  ASSERT_FALSE(found.err.ok());
  // "[^;]+" cannot cross the "; " between joined errors, so each half has to be exactly one scan
  // error.
  const std::regex one(R"(sql: Scan error on column index 4, name "update_time": [^;]+)");
  EXPECT_TRUE(std::regex_match(found.err.text(), std::regex(R"((.+); (.+))"))) << found.err.text();
  std::string first = found.err.text().substr(0, found.err.text().find("; "));
  std::string second = found.err.text().substr(found.err.text().find("; ") + 2);
  EXPECT_TRUE(std::regex_match(first, one)) << first;
  EXPECT_TRUE(std::regex_match(second, one)) << second;
  // The time of row 1 stands in the first error, so the errors are joined in the order of the
  // rows.
  EXPECT_NE(first.find("2024-08-06 02:53:00"), std::string::npos) << first;

  std::vector<SqlRecord> records = log_.Records();
  ASSERT_EQ(records.size(), 1u);
  // The log carries the same joined text the caller gets, and still counts all three rows as read.
  EXPECT_EQ(records[0].error, found.err.text());
  EXPECT_EQ(records[0].rows, 3);
}

// Runs the same insert through both ways of learning the new id. The record must come back with
// its id and time filled in whichever way is used.
TEST_F(TvModelTest, SaveOfANewUrlInsertsAndTakesTheNewId) {
  struct Case {
    const char* name;
    db::ReturningRule returning;
  };
  const Case cases[] = {{"insert ... RETURNING", db::ReturningRule::kOn},
                        {"insert id of the result", db::ReturningRule::kOff}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's database is shared by both cases, so the table is emptied for the checks that
    // expect exactly one row. The log is new in each case, which makes its record numbers start at
    // 0 again.
    Run("DELETE FROM tvs");
    SqlLogFile log;
    auto handle = OpenHandle("parseTime=true", {.returning = c.returning, .log = &log.log()});
    ASSERT_TRUE(handle);
    frame::Executor failure_counts("tv-fail-count", 4);  // finishes before `log` goes
    TvModel model(handle, failure_counts);
    Tv tv{.Name = "it's new", .Url = "http://new/1"};
    // A failure report about a new URL only creates the entry.
    frame::Error err = model.Save(tv, true);
    ASSERT_TRUE(err.ok()) << err.text();
    EXPECT_GT(tv.ID, 0u);
    ASSERT_TRUE(tv.UpdateTime.has_value());
    EXPECT_EQ(Rows().size(), 1u);
    // The "||" at the end is the empty address between its two separators; the time comes next and
    // is checked by age instead.
    EXPECT_TRUE(Rows()[0].starts_with(std::to_string(tv.ID) + "|it's new|http://new/1||"))
        << Rows()[0];
    EXPECT_TRUE(Rows()[0].ends_with("|0")) << "fail_count keeps the table's default";
    // The age is measured by the server's clock, so up to a minute is allowed for the time between
    // the stamp and this query.
    int64_t age = AgeOf(tv.ID);
    EXPECT_TRUE(age >= 0 && age < 60) << age;

    std::vector<SqlRecord> records = log.Records();
    // The lookup and the insert, in this order: Save writes only after the lookup has found no
    // row.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].sql, std::string(kSelect) + "WHERE url = 'http://new/1'");
    EXPECT_EQ(records[0].rows, 0);
    // The third value is the empty address. The comparison stops at the opening quote of the time,
    // which changes with every run.
    EXPECT_TRUE(
        records[1].sql.starts_with(std::string(kInsert) + "'it\\'s new','http://new/1','','"))
        << records[1].sql;
    EXPECT_EQ(records[1].rows, 1);
  }
}

// Two rows share the URL. Only the first may be stamped and counted, and the report's name must
// not reach either of them.
TEST_F(TvModelTest, SaveOfAKnownUrlStampsTheFirstRow) {
  struct Case {
    bool fail;
    std::string want_count;
  };
  for (const Case& c : {Case{false, "0"}, Case{true, "1"}}) {
    SCOPED_TRACE(c.fail ? "failure report" : "success report");
    // The old time in row 1 makes a missing stamp visible, since its age would then be far above
    // the 60 seconds allowed below.
    Run("DELETE FROM tvs; INSERT INTO tvs (id, name, url, update_time) VALUES "
        "(1, 'first', 'http://dup', '2001-01-01 00:00:00'), (2, 'second', 'http://dup', NULL)");
    SqlLogFile log;
    auto handle = OpenHandle("parseTime=true", {.log = &log.log()});
    ASSERT_TRUE(handle);
    frame::Executor failure_counts("tv-fail-count", 4);  // finishes before `log` goes
    TvModel model(handle, failure_counts);
    Tv tv{.Name = "ignored", .Url = "http://dup"};
    frame::Error err = model.Save(tv, c.fail);
    ASSERT_TRUE(err.ok()) << err.text();
    EXPECT_EQ(tv.ID, 0u) << "the report's own record is not stored";

    auto count_of = [&](int id) {
      return SelectRows(*server_, "SELECT fail_count FROM `" + db_->name() +
                                      "`.`tvs` WHERE id = " + std::to_string(id))[0];
    };
    // The count is written by a task on the executor, possibly after Save has returned, so it is
    // polled. For a success report the wanted "0" is there from the start.
    EXPECT_TRUE(Eventually([&] { return count_of(1) == c.want_count; })) << count_of(1);
    int64_t age = AgeOf(1);
    EXPECT_TRUE(age >= 0 && age < 60) << age;
    EXPECT_EQ(Rows()[1], "2|second|http://dup||NULL|0");
    EXPECT_TRUE(Rows()[0].starts_with("1|first|http://dup||")) << Rows()[0];

    std::vector<SqlRecord> records;
    // Waits separately for the log, since a count visible in the table does not show that its
    // record is written too. `records` is captured by reference, so the last reading is the one
    // checked below.
    ASSERT_TRUE(Eventually([&] {
      records = log.Records();
      return records.size() == (c.fail ? 3u : 2u);
    })) << records.size();
    EXPECT_EQ(records[0].sql, std::string(kSelect) + "WHERE url = 'http://dup'");
    EXPECT_EQ(records[0].rows, 1);
    // The stamp and the count run concurrently and may be logged in either order, so they are
    // picked by their text and not by position. Only the lookup is sure to be record 0.
    auto stamps = RecordsStartingWith(records, kTimeStamp);
    ASSERT_EQ(stamps.size(), 1u);
    EXPECT_TRUE(stamps[0].sql.ends_with("' WHERE id = 1")) << stamps[0].sql;
    EXPECT_EQ(stamps[0].rows, 1);
    auto counts = RecordsStartingWith(records, kFailureCount);
    ASSERT_EQ(counts.size(), c.fail ? 1u : 0u);
    if (c.fail) {
      EXPECT_EQ(counts[0].sql, std::string(kFailureCount) + "1");
      EXPECT_EQ(counts[0].rows, 1);
    }
  }
}

// Both writes are sent for id 999 and match no row. That is a success with 0 rows, not an error,
// and neither of them creates the row.
TEST_F(TvModelTest, UpdateOfAnIdWithoutRowChangesNothing) {
  auto model = Open();
  ASSERT_TRUE(model);
  frame::Error err = model->Update(Tv{.ID = 999}, true);
  EXPECT_TRUE(err.ok()) << err.text();
  std::vector<SqlRecord> records;
  // The stamp is logged by the time Update returns, but the detached count may follow later, so
  // the test waits for both records.
  ASSERT_TRUE(Eventually([&] {
    records = log_.Records();
    return records.size() == 2;
  }));
  for (const SqlRecord& r : records) {
    EXPECT_EQ(r.rows, 0) << r.Short();
    EXPECT_EQ(r.error, "");
  }
  EXPECT_EQ(RecordsStartingWith(records, std::string(kFailureCount) + "999").size(), 1u);
  EXPECT_TRUE(Rows().empty());
}

TEST_F(TvModelTest, SaveRuleRewritesOrUpsertsAKnownKey) {
  // Records that carry their key reach the rewrite; the remote operations never send one,
  // but the rule is the store's.
  Run("INSERT INTO tvs (id, name, url) VALUES (5, 'old', 'http://old')");
  // The wanted row counts tell the path taken. {1} means the rewrite found its row and nothing
  // else was sent; {0, 1} means the rewrite matched no row and the upsert then inserted one.
  struct Case {
    const char* name;
    uint64_t id;
    std::vector<int64_t> want_rows;  // rewrite[, upsert]
  };
  const Case cases[] = {
      {"a row with that key is rewritten", 5, {1}},
      {"without a row the upsert inserts under the key", 7, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SqlLogFile log;
    auto handle = OpenHandle("parseTime=true", {.log = &log.log()});
    ASSERT_TRUE(handle);
    frame::Executor failure_counts("tv-fail-count", 4);  // finishes before `log` goes
    TvModel model(handle, failure_counts);
    // The URL must be unknown to the table. Were it found, Save would only stamp that row and the
    // save rule would not be reached.
    Tv tv{.ID = c.id, .Name = "new", .Url = "http://new/" + std::to_string(c.id)};
    frame::Error err = model.Save(tv, false);
    ASSERT_TRUE(err.ok()) << err.text();
    EXPECT_EQ(tv.ID, c.id);
    auto rows = SelectRows(*server_, "SELECT CONCAT_WS('|', name, url) FROM `" + db_->name() +
                                         "`.`tvs` WHERE id = " + std::to_string(c.id));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], "new|http://new/" + std::to_string(c.id));

    std::vector<SqlRecord> records = log.Records();
    // The lookup comes first, so id 5 gives 2 records and id 7 gives 3. The writes therefore start
    // at record 1, the offset used in the loop below.
    ASSERT_EQ(records.size(), 1 + c.want_rows.size());
    EXPECT_TRUE(records[1].sql.starts_with("UPDATE `tvs` SET `name`='new',")) << records[1].sql;
    EXPECT_TRUE(records[1].sql.ends_with("' WHERE `id` = " + std::to_string(c.id)));
    for (size_t i = 0; i < c.want_rows.size(); ++i) {
      EXPECT_EQ(records[1 + i].rows, c.want_rows[i]) << records[1 + i].Short();
    }
    if (c.want_rows.size() == 2) {
      EXPECT_TRUE(records[2].sql.starts_with(
          "INSERT INTO `tvs` (`name`,`url`,`address`,`update_time`,`id`) VALUES ('new',"))
          << records[2].sql;
      // The id is the last value of the upsert and is not among the updated columns. With
      // RETURNING in use the statement sent also ends in that clause, which is not part of the
      // store's own text.
      EXPECT_TRUE(records[2].sql.ends_with(
          "," + std::to_string(c.id) +
          ") ON DUPLICATE KEY UPDATE `name`=VALUES(`name`),`url`=VALUES(`url`),`address`=VALUES("
          "`address`),`update_time`=VALUES(`update_time`)" +
          (handle->uses_returning() ? " RETURNING `id`" : "")))
          << records[2].sql;
    }
  }
}

TEST_F(TvModelTest, RecentListIsNewestFirst) {
  // The rows are stored oldest first, so reading them in id order would fail the test. The times
  // are relative to NOW(), which keeps the first two within the 18 months whenever the test runs.
  Run("INSERT INTO tvs (id, name, url, update_time) VALUES "
      "(1, 'older', 'u1', NOW() - INTERVAL 2 DAY), (2, 'newer', 'u2', NOW() - INTERVAL 1 DAY), "
      "(3, 'stale', 'u3', NOW() - INTERVAL 3 YEAR), (4, 'never', 'u4', NULL)");
  auto model = Open();
  ASSERT_TRUE(model);
  model::TvRows recent = model->TableList();
  EXPECT_TRUE(recent.err.ok()) << recent.err.text();
  // Which rows pass the comparison with the year-month text is the server's business (it
  // reads the text as a truncated date); the order and the NULL row are not.
  ASSERT_GE(recent.rows.size(), 2u);
  EXPECT_EQ(recent.rows[0].Name, "newer");
  EXPECT_EQ(recent.rows[1].Name, "older");
  // A NULL time never satisfies the comparison in the WHERE clause, so "never" must be absent. The
  // assertion also guards the dereferences below, which need a time in both neighbours.
  for (size_t i = 0; i < recent.rows.size(); ++i) {
    ASSERT_TRUE(recent.rows[i].UpdateTime.has_value()) << recent.rows[i].Name;
    if (i > 0) {
      EXPECT_GE(*recent.rows[i - 1].UpdateTime, *recent.rows[i].UpdateTime);
    }
  }
  std::vector<SqlRecord> records = log_.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].sql, std::string(kSelect) +
                                "WHERE update_time > DATE_FORMAT(DATE_SUB(CURDATE(), INTERVAL 18 "
                                "MONTH),'%Y-%m') ORDER BY update_time desc");
}

// Sends a name of 300 characters, more than the column takes, once for each way of getting the new
// id. The caller must see the server's own error text in both.
TEST_F(TvModelTest, WriteErrorsAreReturnedAndNothingIsStored) {
  struct Case {
    db::ReturningRule returning;
    std::string_view want_prefix;
  };
  const Case cases[] = {
      {db::ReturningRule::kOff, "Error 1406 (22001): Data too long for column 'name'"},
      // With RETURNING the server reports the failure in place of the returned row; the
      // text must still be the server's.
      {db::ReturningRule::kOn, "Error 1406 (22001): Data too long for column 'name'"},
  };
  for (const Case& c : cases) {
    SqlLogFile log;
    auto handle = OpenHandle("parseTime=true", {.returning = c.returning, .log = &log.log()});
    ASSERT_TRUE(handle);
    frame::Executor failure_counts("tv-fail-count", 4);  // finishes before `log` goes
    TvModel model(handle, failure_counts);
    Tv tv{.Name = std::string(300, 'n'), .Url = "http://long"};
    frame::Error err = model.Save(tv, false);
    ASSERT_FALSE(err.ok());
    EXPECT_TRUE(err.text().starts_with(c.want_prefix)) << err.text();
    // The id is set only by a successful insert, so after a failure the record still counts as not
    // stored.
    EXPECT_EQ(tv.ID, 0u);
    EXPECT_TRUE(Rows().empty());
    std::vector<SqlRecord> records = log.Records();
    // The lookup succeeds and is record 0; the failed insert is record 1 and logs the very text
    // that Save returned.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].error, err.text());
  }
}

}  // namespace
}  // namespace quarnel::testing
