// The SQL log records that statements write to standard output.
#include <gtest/gtest.h>

#include <regex>

#include "common/db/handle.h"
#include "common/db/testing.h"

namespace quarnel::db {
namespace {

using frame::Error;
using testing::DatabaseTest;
using testing::StdoutCapture;

// The records in captured output, without their date prefix and with the milliseconds
// replaced by "X", so they compare exactly.
std::vector<std::string> Records(const std::string& out) {
  // The timestamp varies between runs, so its shape is checked and then it is cut off.
  static const std::regex kPrefix("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d ");
  static const std::regex kMillis("\\[\\d+\\.\\d{3}ms\\]");
  std::vector<std::string> records;
  size_t pos = 0;
  // A record starts after "\r\n" and runs to the next one or to the end of the output; its inner
  // line breaks are plain "\n" and do not split it. Text before the first "\r\n" is ignored.
  while ((pos = out.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    size_t end = out.find("\r\n", pos);
    std::string r = out.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    EXPECT_TRUE(std::regex_search(r, kPrefix)) << r;
    r = std::regex_replace(r, kPrefix, "");
    records.push_back(std::regex_replace(r, kMillis, "[Xms]"));
  }
  return records;
}

// Builds the same "file:line" text that the handle makes from the caller's source position.
std::string Here(int line) { return std::string(__FILE__) + ":" + std::to_string(line); }

// Handles from OpenLogged write to the standard SQL log, whose output StdoutCapture collects. The
// log is set last, so it replaces one given in `options`.
class SqlLogRecordTest : public DatabaseTest {
 protected:
  std::shared_ptr<Handle> OpenLogged(std::string_view params = "", OpenOptions options = {}) {
    options.log = &StandardSqlLog();
    return OpenHandle(params, options);
  }
};

// Runs a write, a read and a failing read, then compares the three records byte for byte, colour
// codes included.
TEST_F(SqlLogRecordTest, ReadWriteAndErrorRecords) {
  StdoutCapture capture;
  auto db = OpenLogged();
  ASSERT_TRUE(db);
  EXPECT_EQ(capture.Text(), "") << "opening a handle logs nothing";

  // The call must start on the very next line; a line put in between makes the expected position
  // wrong. The same holds for the other `__LINE__ + 1` uses.
  int line_write = __LINE__ + 1;
  auto w = db->Exec("INSERT INTO `auth` (`mac`,`desc`) VALUES (?,?)", {"it's", nullptr});
  ASSERT_TRUE(w.ok()) << w.error().text();
  int line_read = __LINE__ + 1;
  Error r = db->QueryFirst("SELECT `auth`.`mac` FROM `auth` WHERE mac = ? AND id > ?", {"it's", 0},
                           [](const Row&) { return Error(); });
  ASSERT_TRUE(r.ok());
  int line_error = __LINE__ + 1;
  Error e = db->Query("SELECT * FROM missing", {}, [](const Row&) { return Error(); });
  ASSERT_FALSE(e.ok());

  std::vector<std::string> records = Records(capture.Text());
  ASSERT_EQ(records.size(), 3u) << capture.Text();
  // The quote in the value is escaped and nullptr becomes NULL. The RETURNING tail is expected
  // because the handle logs what it sent.
  EXPECT_EQ(records[0], "\x1b[32m" + Here(line_write) +
                            "\n\x1b[0m\x1b[33m[Xms] \x1b[34;1m[rows:1]\x1b[0m INSERT INTO `auth` "
                            "(`mac`,`desc`) VALUES ('it\\'s',NULL) RETURNING `id`\n");
  EXPECT_EQ(records[1], "\x1b[32m" + Here(line_read) +
                            "\n\x1b[0m\x1b[33m[Xms] \x1b[34;1m[rows:1]\x1b[0m SELECT "
                            "`auth`.`mac` FROM `auth` WHERE mac = 'it\\'s' AND id > 0\n");
  // A failed statement has its message beside the position, and zero rows.
  EXPECT_EQ(records[2], "\x1b[31;1m" + Here(line_error) + " \x1b[35;1m" + e.text() +
                            "\n\x1b[0m\x1b[33m[Xms] \x1b[34;1m[rows:0]\x1b[0m SELECT * FROM "
                            "missing\n");
  EXPECT_EQ(e.text(), "Error 1146 (42S02): Table '" + db_->name() + ".missing' doesn't exist");

  // The value itself travelled unchanged.
  std::string mac;
  // This read is logged too, but the records were collected before it, so their count stays three.
  ASSERT_TRUE(db->Query("SELECT mac FROM auth", {}, [&](const Row& row) {
                  return Scan(row, 0, mac);
                }).ok());
  EXPECT_EQ(mac, "it's");
}

// Sleeping 0.25 s passes the 200 ms limit, and SLEEP yields one row, hence "[rows:1]". Exactly one
// record shows that the slow form replaces the normal one.
TEST_F(SqlLogRecordTest, SlowStatementsUseOnlyTheSlowForm) {
  StdoutCapture capture;
  auto db = OpenLogged();
  ASSERT_TRUE(db);
  int line = __LINE__ + 1;
  ASSERT_TRUE(db->Query("SELECT SLEEP(?)", {0.25}, [](const Row&) { return Error(); }).ok());
  std::vector<std::string> records = Records(capture.Text());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], "\x1b[32m" + Here(line) +
                            " \x1b[33mSLOW SQL >= 200ms\n\x1b[0m\x1b[31;1m[Xms] "
                            "\x1b[33m[rows:1]\x1b[35m SELECT SLEEP(0.25)\x1b[0m\n");
}

// With RETURNING off no rows come back, so the counts are the server's: two for the two inserted
// tuples, zero for an UPDATE whose id matches nothing.
TEST_F(SqlLogRecordTest, WritesWithoutReturningReportAffectedRows) {
  StdoutCapture capture;
  auto db = OpenLogged("", {.returning = ReturningRule::kOff});
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->Exec("INSERT INTO `tvs` (`name`) VALUES (?),(?)", {"a", "b"}).ok());
  ASSERT_TRUE(db->Exec("UPDATE `tvs` SET `fail_count`=fail_count + 1 WHERE id = ?", {999}).ok());
  std::vector<std::string> records = Records(capture.Text());
  ASSERT_EQ(records.size(), 2u);
  // The newline directly after the values proves that no tail was added.
  EXPECT_NE(records[0].find("[rows:2]\x1b[0m INSERT INTO `tvs` (`name`) VALUES ('a'),('b')\n"),
            std::string::npos)
      << records[0];
  EXPECT_NE(records[1].find("[rows:0]\x1b[0m UPDATE"), std::string::npos) << records[1];
}

}  // namespace
}  // namespace quarnel::db
