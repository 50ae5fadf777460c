/*
 * Checks the statements built from a DSN against exact strings, with no server involved. The
 * variable tests pass in Escape, so their results do not depend on a connection.
 */
#include "common/db/session_setup.h"

#include <gtest/gtest.h>

namespace quarnel::db {
namespace {

std::string Escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

TEST(VariableValueSql, NoValueCanEndTheStatement) {
  struct Case {
    const char* value;
    const char* want;
  };
  // Only numbers and single words are expected bare. The colon in +08:00 makes it neither, so it
  // gains quotes, and a double-quoted value comes back in single quotes.
  const Case cases[] = {
      {"1", "1"},
      {"-2.5", "-2.5"},
      {"ON", "ON"},
      {"TRADITIONAL", "TRADITIONAL"},
      {"'+08:00'", "'+08:00'"},
      {"\"STRICT_TRANS_TABLES,NO_ZERO_DATE\"", "'STRICT_TRANS_TABLES,NO_ZERO_DATE'"},
      {"+08:00", "'+08:00'"},
      {"1; DROP DATABASE shop", "'1; DROP DATABASE shop'"},
      {"x' OR '1", "'x\\' OR \\'1'"},
      {"'", "'\\''"},
      {"", "''"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VariableValueSql(c.value, Escape), c.want) << c.value;
  }
}

TEST(SetVariablesStatement, JoinsTheDsnVariables) {
  Dsn dsn;
  EXPECT_EQ(SetVariablesStatement(dsn, Escape), "");
  dsn.system_vars = {{"sql_mode", "'TRADITIONAL'"}, {"wait_timeout", "100"}};
  EXPECT_EQ(SetVariablesStatement(dsn, Escape), "SET sql_mode = 'TRADITIONAL', wait_timeout = 100");
}

TEST(SetNamesStatements, AddsTheGivenCollation) {
  Dsn dsn;
  dsn.charsets = {"bogus", "utf8mb4"};
  // A well-formed but unknown name such as bogus passes, since only its characters are checked.
  EXPECT_EQ(SetNamesStatements(dsn).value(),
            (std::vector<std::string>{"SET NAMES bogus", "SET NAMES utf8mb4"}));
  dsn.collation = "utf8mb4_bin";
  dsn.collation_given = true;
  EXPECT_EQ(SetNamesStatements(dsn)->back(), "SET NAMES utf8mb4 COLLATE utf8mb4_bin");
  dsn.charsets = {"utf8mb4; DROP TABLE x"};
  // The semicolon and the spaces make the name invalid, so no statement comes back.
  EXPECT_FALSE(SetNamesStatements(dsn).ok());
}

}  // namespace
}  // namespace quarnel::db
