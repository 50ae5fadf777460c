// Connection set-up from the DSN: character sets, collations, system variables, value
// substitution, TLS, authentication and packet limits.
#include <gtest/gtest.h>

#include "common/db/handle.h"
#include "common/db/testing.h"

namespace quarnel::db {
namespace {

using frame::Error;
using frame::Result;
using testing::DatabaseTest;

// Session settings are observed from outside: Select asks the server what is in force, and
// OpenError gives the text of a refused opening. Both work on the test's own database.
class SessionTest : public DatabaseTest {
 protected:
  // The text of the first column of the first row of `sql` on `db`.
  std::string Select(Handle& db, std::string_view sql, const Params& params = {}) {
    // Stays empty when the query fails or returns no row; a failure is also reported, but the test
    // goes on.
    std::string value;
    Error err = db.QueryFirst(sql, params, [&](const Row& row) { return Scan(row, 0, value); });
    EXPECT_TRUE(err.ok()) << err.text();
    return value;
  }
  // The error of opening a handle with `params`.
  std::string OpenError(std::string_view params) {
    // Set-up errors appear here already, because opening makes the first connection. An empty
    // result means that the opening succeeded.
    Result<std::shared_ptr<Handle>> h =
        Open(server_->Dsn(db_->name(), params), {.log = &testing::QuietSqlLog()});
    return h.ok() ? "" : h.error().text();
  }
};

// A charset alone brings the server's default collation for it, and a collation alone brings its
// charset: "latin1_german1_ci" gives latin1. In "bogus,latin1" the unknown name is passed over for
// the next one.
TEST_F(SessionTest, CharsetsAndCollations) {
  struct Case {
    const char* params;
    const char* charset;
    const char* collation;
  };
  const Case cases[] = {
      {"", "utf8mb4", "utf8mb4_general_ci"},
      {"charset=latin1", "latin1", "latin1_swedish_ci"},
      {"charset=bogus,latin1", "latin1", "latin1_swedish_ci"},
      {"collation=utf8mb4_bin", "utf8mb4", "utf8mb4_bin"},
      {"collation=latin1_german1_ci", "latin1", "latin1_german1_ci"},
      {"charset=utf8mb4&collation=utf8mb4_unicode_ci", "utf8mb4", "utf8mb4_unicode_ci"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    auto db = OpenHandle(c.params);
    ASSERT_TRUE(db);
    EXPECT_EQ(Select(*db, "SELECT @@character_set_client"), c.charset);
    EXPECT_EQ(Select(*db, "SELECT @@collation_connection"), c.collation);
  }
  // An unknown collation has no server error number in its message, whereas a charset list with no
  // usable name ends with the server's error 1115.
  EXPECT_EQ(OpenError("collation=nope"), "unknown collation: \"nope\"");
  EXPECT_EQ(OpenError("charset=bogus"), "Error 1115 (42000): Unknown character set: 'bogus'");
}

TEST_F(SessionTest, SystemVariablesCannotSmuggleStatements) {
  auto db = OpenHandle("sql_mode=%27TRADITIONAL%27&wait_timeout=100&time_zone=%2B08:00");
  ASSERT_TRUE(db);
  // TRADITIONAL is a shorthand that the server expands into a list of modes, so the test looks for
  // one member of that list.
  EXPECT_NE(Select(*db, "SELECT @@sql_mode").find("STRICT_ALL_TABLES"), std::string::npos);
  EXPECT_EQ(Select(*db, "SELECT @@wait_timeout"), "100");
  EXPECT_EQ(Select(*db, "SELECT @@time_zone"), "+08:00");

  Run("CREATE TABLE canary (id INT)");
  // Decodes to "1; DROP TABLE canary". The opening has to fail, and the table must still exist
  // afterwards.
  std::string err = OpenError("autocommit=1%3B%20DROP%20TABLE%20canary");
  EXPECT_NE(err, "");
  Run("SELECT * FROM canary");  // still there
  EXPECT_EQ(OpenError("no_such_variable=1"),
            "Error 1193 (HY000): Unknown system variable 'no_such_variable'");
}

// Sends the value once in an INSERT and once in a comparison, so both uses must carry the same
// bytes. The BLOB column avoids any charset conversion.
TEST_F(SessionTest, InterpolatedValuesArriveUnchanged) {
  Run("CREATE TABLE texts (id INT PRIMARY KEY, body BLOB)");
  // The explicit length keeps the NUL in the middle: the literal has 11 characters, and 12 takes
  // in its terminating NUL as well.
  const std::string tricky = std::string("a'b\\c\"d\0e\n\x1a", 12) + "' OR '1'='1";
  // Under NO_BACKSLASH_ESCAPES the server reads a backslash as an ordinary character, so escaping
  // has to follow the session's mode.
  for (const char* params :
       {"interpolateParams=true", "interpolateParams=true&sql_mode=NO_BACKSLASH_ESCAPES"}) {
    SCOPED_TRACE(params);
    Run("DELETE FROM texts");
    auto db = OpenHandle(params);
    ASSERT_TRUE(db);
    auto w = db->Exec("INSERT INTO texts (id, body) VALUES (?, ?)", {1, tricky});
    ASSERT_TRUE(w.ok()) << w.error().text();
    EXPECT_EQ(Select(*db, "SELECT body FROM texts WHERE id = ? AND body = ?", {1, tricky}), tricky);
  }
}

// "true" and "skip-verify" both refuse a server without TLS, with different messages, while
// "preferred" goes on in plaintext.
TEST_F(SessionTest, TlsTrueRefusesAServerWithoutTls) {
  EXPECT_EQ(OpenError("tls=true"),
            "Error 2026: TLS/SSL error: SSL is required, but the server does not support it");
  EXPECT_EQ(OpenError("tls=skip-verify"),
            "TLS is required by the DSN, but the server does not support it");
  auto db = OpenHandle("tls=preferred");
  ASSERT_TRUE(db);
  // The first column is the variable's name, "Ssl_cipher", which has 10 characters; the size shows
  // that the session answered with that row.
  EXPECT_EQ(Select(*db, "SHOW STATUS LIKE 'Ssl_cipher'").size(), 10u);
}

TEST_F(SessionTest, AuthenticationPluginPermissions) {
  EXPECT_NE(OpenError("allowNativePasswords=false"), "");
  EXPECT_EQ(OpenError("allowNativePasswords=true"), "");
}

// A 2000-byte value cannot fit under the 1024-byte limit. Zero does not forbid all packets: the
// 255-byte insert goes through.
TEST_F(SessionTest, PacketLimit) {
  auto small = OpenHandle("maxAllowedPacket=1024");
  ASSERT_TRUE(small);
  std::string big(2000, 'x');
  Result<ExecResult> w = small->Exec("INSERT INTO tvs (name) VALUES (?)", {big});
  ASSERT_FALSE(w.ok());
  EXPECT_NE(w.error().text().find("packet for query is too large"), std::string::npos);
  auto server_limit = OpenHandle("maxAllowedPacket=0");
  ASSERT_TRUE(server_limit);
  EXPECT_TRUE(server_limit->Exec("INSERT INTO tvs (name) VALUES (?)", {big.substr(0, 255)}).ok());
}

TEST_F(SessionTest, ColumnsWithAlias) {
  // The names are read inside the row callback, so the table needs a row.
  Run("INSERT INTO tvs (id) VALUES (1)");
  auto db = OpenHandle("columnsWithAlias=true");
  ASSERT_TRUE(db);
  std::vector<std::string> names;
  ASSERT_TRUE(db->Query("SELECT id, 1 AS one FROM tvs", {}, [&](const Row& row) {
                  for (size_t i = 0; i < row.size(); ++i) names.push_back(row.name(i));
                  return Error();
                }).ok());
  // `id` comes from a table and gets its name as prefix; the computed column belongs to none and
  // keeps its bare alias.
  EXPECT_EQ(names, (std::vector<std::string>{"tvs.id", "one"}));
}

// The one-second limit ends a three-second sleep. The reply could still arrive later on that
// connection, so it must not be reused: no connection is left open, and the next query gets a new
// one.
TEST_F(SessionTest, ReadTimeoutEndsTheStatementAndTheConnection) {
  auto db = OpenHandle("readTimeout=1s");
  ASSERT_TRUE(db);
  Error err = db->Query("SELECT SLEEP(3)", {}, [](const Row&) { return Error(); });
  EXPECT_NE(err.text().find("Error 2013: Lost connection"), std::string::npos) << err.text();
  EXPECT_EQ(db->Stats().open, 0);
  EXPECT_EQ(Select(*db, "SELECT 7"), "7");
}

}  // namespace
}  // namespace quarnel::db
