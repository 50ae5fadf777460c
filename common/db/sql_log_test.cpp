/*
 * Pins the text of SQL log records down to the colour codes. The formatting functions are compared
 * with whole strings, while the writer runs against a pipe and its output is matched by a pattern,
 * because the date in each record changes from run to run.
 */
#include "common/db/sql_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

namespace quarnel::db {
namespace {

using namespace std::chrono_literals;

TEST(FormatStatementMessage, ChoosesTheForm) {
  struct Case {
    StatementRecord record;
    const char* want;
  };
  // In the first case 1234567 ns plus 500, divided by 1000, gives 1235 microseconds, written as
  // 1.235. Likewise 999499 ns gives 999 and 999500 ns gives 1000.
  const Case cases[] = {
      {{"model/tv.cpp:42", 1234567ns, 3, "SELECT 1", ""},
       "\x1b[32mmodel/tv.cpp:42\n\x1b[0m\x1b[33m[1.235ms] \x1b[34;1m[rows:3]\x1b[0m SELECT 1"},
      {{"model/tv.cpp:42", 250ms, 1, "SELECT 1", ""},
       "\x1b[32mmodel/tv.cpp:42 \x1b[33mSLOW SQL >= 200ms\n\x1b[0m\x1b[31;1m[250.000ms] "
       "\x1b[33m[rows:1]\x1b[35m SELECT 1\x1b[0m"},
      // Exactly the threshold is not slow.
      {{"a:1", 200ms, 0, "S", ""},
       "\x1b[32ma:1\n\x1b[0m\x1b[33m[200.000ms] \x1b[34;1m[rows:0]\x1b[0m S"},
      // Milliseconds rounded to the microsecond.
      {{"a:1", 0ns, 0, "S", ""},
       "\x1b[32ma:1\n\x1b[0m\x1b[33m[0.000ms] \x1b[34;1m[rows:0]\x1b[0m S"},
      {{"a:1", 999'499ns, 7, "S", ""},
       "\x1b[32ma:1\n\x1b[0m\x1b[33m[0.999ms] \x1b[34;1m[rows:7]\x1b[0m S"},
      {{"a:1", 999'500ns, -1, "S", ""},
       "\x1b[32ma:1\n\x1b[0m\x1b[33m[1.000ms] \x1b[34;1m[rows:-1]\x1b[0m S"},
      {{"a:1", 12'345'678'901ns, 2, "S", ""},
       "\x1b[32ma:1 \x1b[33mSLOW SQL >= 200ms\n\x1b[0m\x1b[31;1m[12345.679ms] "
       "\x1b[33m[rows:2]\x1b[35m S\x1b[0m"},
      // An error wins over slowness.
      {{"a:1", 300ms, 0, "S", "Error 1146 (42S02): Table 'x.t' doesn't exist"},
       "\x1b[31;1ma:1 \x1b[35;1mError 1146 (42S02): Table 'x.t' doesn't exist\n\x1b[0m\x1b[33m"
       "[300.000ms] \x1b[34;1m[rows:0]\x1b[0m S"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatStatementMessage(c.record), c.want);
  }
}

TEST(FormatOpenFailureMessage, NamesTheError) {
  EXPECT_EQ(FormatOpenFailureMessage("common/db/mysql.cpp:9", "boom"),
            "\x1b[35mcommon/db/mysql.cpp:9\n\x1b[0m\x1b[31m[error] \x1b[0mfailed to initialize "
            "database, got error boom");
}

TEST(SqlLog, WritesOneDatedLinePerRecord) {
  int fds[2];
  // The pipe's buffer holds both short records, so the log can finish writing before anything is
  // read.
  ASSERT_EQ(pipe(fds), 0);
  {
    // The inner block ends the log before its descriptor is closed; SqlLog does not close it
    // itself.
    SqlLog log(fds[1]);
    log.Statement({"f.cpp:1", 1ms, 0, "SELECT 1", ""});
    log.OpenFailure("g.cpp:2", "bad");
  }
  // While the write end stays open, read would block after the last record instead of returning 0,
  // and the loop below would not end.
  close(fds[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  close(fds[0]);
  // The pattern must match the whole output, so an extra line before, between or after the two
  // records fails the test.
  std::regex want(
      "\r\n\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d \x1b\\[32mf\\.cpp:1\n[^\n]*SELECT 1\n"
      "\r\n\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d \x1b\\[35mg\\.cpp:2\n[^\n]*got error bad\n");
  EXPECT_TRUE(std::regex_match(out, want)) << out;
}

}  // namespace
}  // namespace quarnel::db
