// Reads and writes through a handle against the test server.
#include "common/db/handle.h"

#include <gtest/gtest.h>

#include "common/db/testing.h"

namespace quarnel::db {
namespace {

using frame::Error;
using frame::Result;
using testing::DatabaseTest;

// Into reads columns by position, so this list has to keep the order id, name, url, address,
// update_time; a swapped pair would land in the wrong fields or fail to convert.
constexpr std::string_view kFindByUrl =
    "SELECT `tvs`.`id`,`tvs`.`name`,`tvs`.`url`,`tvs`.`address`,`tvs`.`update_time` FROM `tvs` "
    "WHERE url = ?";
// Same column order as kFindByUrl, because Into scans both. The tests pass "%", which matches any
// name except NULL.
constexpr std::string_view kFindByName =
    "SELECT `tvs`.`id`,`tvs`.`name`,`tvs`.`url`,`tvs`.`address`,`tvs`.`update_time` FROM `tvs` "
    "WHERE name LIKE ? LIMIT 9000";
constexpr std::string_view kInsertTv =
    "INSERT INTO `tvs` (`name`,`url`,`address`,`update_time`) VALUES (?,?,?,?)";
// Takes the five SET values in order and then the id, so its parameter list has six entries.
constexpr std::string_view kRewriteAuth =
    "UPDATE `auth` SET `wx_nick`=?,`wx_no`=?,`mac`=?,`desc`=?,`enable`=? WHERE `id` = ?";

struct Tv {
  uint64_t id = 0;
  std::string name, url, address;
  // Stays empty when the column is NULL, since Scan leaves the field alone in that case.
  std::optional<frame::SystemTime> update_time;
};

// The returned scanner keeps a reference to `out`, so the vector must outlive the query. Rows are
// appended, so a vector used for a second query needs clearing first.
RowScanner Into(std::vector<Tv>& out) {
  return [&out](const Row& row) {
    Tv tv;
    // All five scans run, left to right, before their errors are joined; a bad id would not keep
    // the name from being read.
    Error err = JoinErrors({Scan(row, 0, tv.id), Scan(row, 1, tv.name), Scan(row, 2, tv.url),
                            Scan(row, 3, tv.address), Scan(row, 4, tv.update_time)});
    // The row is stored even when a column failed, which lets a test look at the fields that did
    // convert.
    out.push_back(std::move(tv));
    return err;
  };
}

class HandleTest : public DatabaseTest {};

TEST_F(HandleTest, InsertReturnsTheNewIdAndReadsBack) {
  auto db = OpenHandle();
  ASSERT_TRUE(db);
  EXPECT_TRUE(db->uses_returning()) << db->server_version();
  Result<ExecResult> first = db->Exec(kInsertTv, {"one", "http://a/1", "", std::nullopt});
  ASSERT_TRUE(first.ok()) << first.error().text();
  Result<ExecResult> second = db->Exec(kInsertTv, {"two", "http://a/2", "", std::nullopt});
  ASSERT_TRUE(second.ok()) << second.error().text();
  EXPECT_EQ(first->affected, 1);
  EXPECT_GT(first->insert_id, 0);
  // Consecutive ids hold because nothing else inserts into the table between the two writes.
  EXPECT_EQ(second->insert_id, first->insert_id + 1);

  std::vector<Tv> rows;
  ASSERT_TRUE(db->Query(kFindByName, {"%"}, Into(rows)).ok());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].id, static_cast<uint64_t>(second->insert_id));
  EXPECT_EQ(rows[1].url, "http://a/2");
  EXPECT_FALSE(rows[1].update_time.has_value());
}

TEST_F(HandleTest, InsertIdWithoutReturning) {
  // With RETURNING forced off, the handle still has to report the new id for a plain INSERT.
  auto db = OpenHandle("", {.returning = ReturningRule::kOff});
  ASSERT_TRUE(db);
  EXPECT_FALSE(db->uses_returning());
  Result<ExecResult> r = db->Exec(kInsertTv, {"one", "http://a/1", "", std::nullopt});
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->affected, 1);
  EXPECT_GT(r->insert_id, 0);
  // An UPDATE has no insert id.
  Result<ExecResult> u = db->Exec("UPDATE `tvs` SET `name`=? WHERE id = ?", {"uno", r->insert_id});
  ASSERT_TRUE(u.ok());
  // The name goes from "one" to "uno", a real change; rewriting the same value could count as 0
  // rows.
  EXPECT_EQ(u->affected, 1);
  EXPECT_EQ(u->insert_id, 0);
}

TEST_F(HandleTest, NullLeavesFieldsAndTextsSurviveWhole) {
  auto db = OpenHandle();
  ASSERT_TRUE(db);
  Run("CREATE TABLE blobs (id BIGINT AUTO_INCREMENT PRIMARY KEY, body LONGTEXT, n BIGINT)");
  // 3 << 20 is 3,145,728 bytes. The NUL, quote and backslash placed below would expose code that
  // stops at a terminator or escapes text wrongly.
  std::string big(3 << 20, 'x');
  big[10] = '\0';
  big[20] = '\'';
  big[30] = '\\';
  ASSERT_TRUE(db->Exec("INSERT INTO blobs (body, n) VALUES (?, ?)", {big, nullptr}).ok());
  std::string body;
  // A start value that the row does not contain, so that a NULL column written as 0 would show.
  int64_t n = 42;
  int64_t rows = 0;
  Error err = db->Query("SELECT body, n FROM blobs", {}, [&](const Row& row) {
    ++rows;
    return JoinErrors({Scan(row, 0, body), Scan(row, 1, n)});
  });
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(rows, 1);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both multi-megabyte strings.
  EXPECT_TRUE(body == big);
  EXPECT_EQ(n, 42);  // NULL left the field as it was
}

TEST_F(HandleTest, QueryFirstHandsOverOneRow) {
  auto db = OpenHandle();
  ASSERT_TRUE(db);
  // Three rows share one url, so the query matches three while the scanner may see just one.
  for (const char* name : {"a", "b", "c"}) {
    ASSERT_TRUE(db->Exec(kInsertTv, {name, "http://same", "", std::nullopt}).ok());
  }
  std::vector<Tv> rows;
  ASSERT_TRUE(db->QueryFirst(kFindByUrl, {"http://same"}, Into(rows)).ok());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "a");
  // Without the clear, the row from the first read would still be there. Finding no match is a
  // success that never calls the scanner.
  rows.clear();
  ASSERT_TRUE(db->QueryFirst(kFindByUrl, {"http://none"}, Into(rows)).ok());
  EXPECT_TRUE(rows.empty());
}

TEST_F(HandleTest, EveryWriteRunsInItsOwnTransaction) {
  auto db = OpenHandle();
  ASSERT_TRUE(db);
  // The statement itself records whether it ran inside a transaction.
  ASSERT_TRUE(
      db->Exec("INSERT INTO `tvs` (`name`) SELECT IF(@@in_transaction, 'in', 'out')", {}).ok());
  std::string inside;
  ASSERT_TRUE(
      db->Query("SELECT name FROM tvs", {}, [&](const Row& r) { return Scan(r, 0, inside); }).ok());
  EXPECT_EQ(inside, "in");
  // Starts at -1, which the server cannot return here, so a scanner that never ran would fail the
  // check below.
  int64_t reading_in_transaction = -1;
  ASSERT_TRUE(db->Query("SELECT @@in_transaction", {}, [&](const Row& r) {
                  return Scan(r, 0, reading_in_transaction);
                }).ok());
  EXPECT_EQ(reading_in_transaction, 0);
}

TEST_F(HandleTest, FailedWriteIsRolledBack) {
  auto db = OpenHandle("", {.returning = ReturningRule::kOff});
  ASSERT_TRUE(db);
  // A trigger makes the second half of the write fail after the first half changed a row.
  Run("CREATE TABLE audit (id INT PRIMARY KEY);"
      "CREATE TRIGGER tvs_audit AFTER INSERT ON tvs FOR EACH ROW INSERT INTO audit VALUES (1)");
  // The trigger stores audit id 1 for this row. The next insert makes it store 1 again, which
  // breaks the primary key after the `tvs` row was already written.
  ASSERT_TRUE(db->Exec(kInsertTv, {"one", "u1", "", std::nullopt}).ok());
  Result<ExecResult> r = db->Exec(kInsertTv, {"two", "u2", "", std::nullopt});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "Error 1062 (23000): Duplicate entry '1' for key 'PRIMARY'");
  std::vector<Tv> rows;
  ASSERT_TRUE(db->Query(kFindByName, {"%"}, Into(rows)).ok());
  // Only "one" remains: the row for "two" was undone together with the failed trigger.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "one");
  // The connection came back clean: the next write commits.
  Run("DROP TRIGGER tvs_audit");
  EXPECT_TRUE(db->Exec(kInsertTv, {"three", "u3", "", std::nullopt}).ok());
}

TEST_F(HandleTest, UnchangedUpdateCountsDependOnClientFoundRows) {
  Run("INSERT INTO auth (id, wx_nick, wx_no, mac, `desc`, enable) VALUES (5, 0, '', 'm', '', 0)");
  // The values repeat the stored row and the final 5 is its id, so the UPDATE matches one row and
  // changes none.
  const Params same = {0, "", "m", "", 0, 5};
  auto plain = OpenHandle();
  // clientFoundRows makes the server count matched rows instead of changed ones, hence 1 here
  // against 0 for the plain handle.
  auto found = OpenHandle("clientFoundRows=true");
  ASSERT_TRUE(plain && found);
  Result<ExecResult> r = plain->Exec(kRewriteAuth, same);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->affected, 0);
  r = found->Exec(kRewriteAuth, same);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->affected, 1);
}

TEST_F(HandleTest, StatementErrorsUseTheServerText) {
  auto db = OpenHandle();
  ASSERT_TRUE(db);
  Error err =
      db->Query("SELECT nope FROM tvs WHERE id = ?", {1}, [](const Row&) { return Error(); });
  EXPECT_EQ(err.text(), "Error 1054 (42S22): Unknown column 'nope' in 'SELECT'");
  // Two placeholders but one argument. The expected text has no error number or SQLSTATE, unlike
  // the server's message above.
  Result<ExecResult> w = db->Exec("UPDATE tvs SET name = ? WHERE id = ?", {"x"});
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().text(), "sql: expected 2 arguments, got 1");
}

TEST_F(HandleTest, ReadErrorsOfEveryRowAreJoined) {
  auto db = OpenHandle();  // no parseTime: DATETIME arrives as text
  ASSERT_TRUE(db);
  Run("INSERT INTO tvs (name, url, update_time) VALUES ('a', 'u', '2024-08-06 02:53:00'),"
      " ('b', 'u', NULL), ('c', 'u', '2024-08-07 00:00:00')");
  std::vector<Tv> rows;
  Error err = db->Query(kFindByName, {"%"}, Into(rows));
  // Rows a and c each add one error for column 4, joined by "; ". Row b adds none, because a NULL
  // column is not converted.
  EXPECT_EQ(err.text(),
            "sql: Scan error on column index 4, name \"update_time\": cannot store text "
            "\"2024-08-06 02:53:00\" into a timestamp; sql: Scan error on column index 4, name "
            "\"update_time\": cannot store text \"2024-08-07 00:00:00\" into a timestamp");
  // A scanner error does not stop the read: the rows after the failed first one are still
  // delivered.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].name, "c");
  EXPECT_FALSE(rows[0].update_time.has_value());
}

}  // namespace
}  // namespace quarnel::db
