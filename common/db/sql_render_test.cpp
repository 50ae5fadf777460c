/*
 * Checks the two renderings of a statement with its values: the log text, which tolerates missing
 * values, and the text for the server, which is escaped and truncated and fails on a wrong count
 * or an infinite double. Both use the timestamp kT, written in different zones.
 */
#include "common/db/sql_render.h"

#include <gtest/gtest.h>

namespace quarnel::db {
namespace {

using namespace std::chrono_literals;

// 2024-08-06 02:53:00.12 in UTC; the fraction shows whether truncation took place.
const frame::SystemTime kT = frame::SystemTime{} + 1722912780s + 120ms;

TEST(RenderSqlForLog, WritesEachValueForReading) {
  struct Case {
    const char* sql;
    Params params;
    const char* want;
  };
  // 18446744073709551615 is the uint64 maximum and would read as -1 if it passed through int64 on
  // the way.
  const Case cases[] = {
      {"SELECT 1", {}, "SELECT 1"},
      {"a = ? AND b = ?", {Value("it's"), Value(int64_t{-7})}, "a = 'it\\'s' AND b = -7"},
      {"? ? ? ?",
       {Value(uint64_t{18446744073709551615u}), Value(), Value(2.5), Value(0.1)},
       "18446744073709551615 NULL 2.5 0.1"},
      {"t = ?", {Value(kT)}, "t = '2024-08-06 02:53:00.12'"},
      {"t = ?", {Value(std::optional<frame::SystemTime>())}, "t = NULL"},
      {"t = ?", {Value(frame::SystemTime::min())}, "t = '0000-00-00 00:00:00'"},
      // Placeholders beyond the values stay.
      {"? ?", {Value(1)}, "1 ?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RenderSqlForLog(c.sql, c.params, Zone::Utc()), c.want);
  }
  // Shanghai is eight hours ahead of UTC, so 02:53 becomes 10:53.
  EXPECT_EQ(RenderSqlForLog("t = ?", {Value(kT)}, Zone::Load("Asia/Shanghai").value()),
            "t = '2024-08-06 10:53:00.12'");
}

TEST(InterpolateSql, SubstitutesEscapedValues) {
  Zone shanghai = Zone::Load("Asia/Shanghai").value();
  // Holds a pointer to shanghai, which must outlive it. The unit of 1 s cuts the 120 ms off kT.
  InterpolateOptions options{&shanghai, 1s, [](std::string_view s) {
                               std::string out;
                               for (char c : s) {
                                 if (c == '\'' || c == '\\') out += '\\';
                                 out += c;
                               }
                               return out;
                             }};
  frame::Result<std::string> sql = InterpolateSql(
      "INSERT INTO t VALUES (?,?,?,?)", {Value("a'b\\"), Value(3), Value(), Value(kT)}, options);
  ASSERT_TRUE(sql.ok()) << sql.error().text();
  EXPECT_EQ(*sql, "INSERT INTO t VALUES ('a\\'b\\\\',3,NULL,'2024-08-06 10:53:00')");

  frame::Result<std::string> mismatch = InterpolateSql("? ?", {Value(1)}, options);
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().text(), "sql: expected 2 arguments, got 1");
  // The count is right here, so it is the infinite double that makes the call fail.
  EXPECT_FALSE(InterpolateSql("?", {Value(1.0 / 0.0)}, options).ok());
}

}  // namespace
}  // namespace quarnel::db
