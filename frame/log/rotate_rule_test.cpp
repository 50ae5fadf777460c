/*
 * Checks when the two rotation rules ask for a rotation, how they name backups and which backups
 * they report for deletion, with no log sink involved. Rules come from the public factories and
 * read the fixture's clock and zone, so a test moves time and asks again. The clean-up tests first
 * create files under chosen names, then compare the reported base names with an expected set. The
 * last test feeds the name parser directly.
 */
#include "frame/log/rotate_rule.h"

#include <gtest/gtest.h>

#include <set>

#include "frame/log/backup_files.h"
#include "frame/log/logfile_testing.h"

namespace quarnel::frame::log {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

class RotateRuleTest : public LogFileTest {
 protected:
  // One byte of content is enough: the files are all created during the test run, so the ages
  // expected below can come only from the dates in their names.
  void Touch(const std::vector<std::string>& names) {
    for (const std::string& name : names) dir_.Write(name, "x");
  }
  // The base names of the rule's outdated backups.
  std::set<std::string> Outdated(const RotateRule& rule) {
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed listing is
    // recorded by EXPECT_TRUE and then returns an empty set before the result is dereferenced.
    Result<std::vector<std::string>> paths = rule.OutdatedFiles();
    EXPECT_TRUE(paths.ok()) << paths.error().text();
    std::set<std::string> names;
    if (!paths.ok()) return names;
    for (const std::string& path : *paths) names.insert(SplitPath(path).second);
    return names;
  }
};

// In POSIX zone strings the sign is reversed: CST-8 is eight hours ahead of UTC, so 15:59:59 UTC
// is 23:59:59 local. The clock is set before the rule is made because the rule takes that date as
// the file's day.
TEST_F(RotateRuleTest, DailyRuleRotatesAtTheFirstLineOfANewLocalDay) {
  SetZone("CST-8");
  clock().Set(Utc(2024, 3, 5, 15, 59, 59));  // 23:59:59 on 5 March, local
  auto rule = NewDailyRule({"logs/access.log"});
  EXPECT_EQ(rule->BackupFileName(), "logs/access.log-2024-03-05");
  EXPECT_FALSE(rule->ShallRotate(0));
  clock().Advance(seconds(1));  // local midnight
  EXPECT_TRUE(rule->ShallRotate(0));
  // The name follows the clock, not the day the content was started. That is why the sink asks for
  // it when it opens a file and stores it until the rotation.
  EXPECT_EQ(rule->BackupFileName(), "logs/access.log-2024-03-06");
  rule->MarkRotated();
  EXPECT_FALSE(rule->ShallRotate(0));
  clock().Advance(hours(48));  // days without lines still rotate once, at the next line
  EXPECT_TRUE(rule->ShallRotate(0));
}

TEST_F(RotateRuleTest, SizeRuleNamesBackupsByTheLocalMomentWithItsOffset) {
  struct Case {
    const char* zone;
    std::string filename;
    std::string want;
  };
  // No clock is set here, so the fixture's starting moment, 14:07:09 UTC, applies: plus 8 hours
  // gives 22:07:09, minus 5 gives 09:07:09. A zero offset is written as Z, not +00:00.
  const Case cases[] = {
      {"CST-8", "logs/access.log", "logs/access-2024-03-05T22:07:09+08:00.log"},
      {"EST5", "logs/access.log", "logs/access-2024-03-05T09:07:09-05:00.log"},
      {"UTC0", "logs/access.log", "logs/access-2024-03-05T14:07:09Z.log"},
      {"UTC0", "access.log", "access-2024-03-05T14:07:09Z.log"},  // no directory
  };
  for (const Case& c : cases) {
    SetZone(c.zone);
    auto rule = NewSizeRule({c.filename}, 0, 0);
    EXPECT_EQ(rule->BackupFileName(), c.want) << c.zone;
  }
}

TEST_F(RotateRuleTest, NumberedBackupNames) {
  SetZone("CST-8");
  auto size = NewSizeRule({"logs/access.log"}, 0, 0);
  // The sink passes the plain name with a growing number each time, so numbers replace one another
  // instead of piling up.
  EXPECT_EQ(size->NumberedBackupName(size->BackupFileName(), 1),
            "logs/access-2024-03-05T22:07:09+08:00.1.log");
  auto daily = NewDailyRule({"logs/access.log"});
  EXPECT_EQ(daily->NumberedBackupName(daily->BackupFileName(), 2), "logs/access.log-2024-03-05.2");
}

TEST_F(RotateRuleTest, SizeRuleRotatesOnlyPastTheLimit) {
  constexpr int64_t kMegabyte = 1 << 20;
  struct Case {
    int64_t max_bytes;
    int64_t size;
    bool want;
  };
  // With a limit of 1,048,576 bytes, that exact size stays and 1,048,577 rotates.
  const Case cases[] = {
      {kMegabyte, kMegabyte, false},  // reaching the limit is allowed
      {kMegabyte, kMegabyte + 1, true},
      {0, int64_t{1} << 40, false},  // 0: never
  };
  for (const Case& c : cases) {
    auto rule = NewSizeRule({"logs/access.log"}, c.max_bytes, 0);
    EXPECT_EQ(rule->ShallRotate(c.size), c.want) << c.max_bytes << " " << c.size;
  }
  LogConf conf;
  conf.Rotation = "size";
  conf.MaxSize = 1;
  EXPECT_FALSE(NewRotateRule("a.log", conf)->ShallRotate(kMegabyte));
  EXPECT_TRUE(NewRotateRule("a.log", conf)->ShallRotate(kMegabyte + 1));
  // The daily rule ignores the size, and the clock has not moved since the rule was made, so it
  // answers false.
  conf.Rotation = "weekly";  // anything but "size" is daily
  EXPECT_FALSE(NewRotateRule("a.log", conf)->ShallRotate(kMegabyte + 1));
}

TEST_F(RotateRuleTest, DailyCleanUpKeepsTheLastKeepDays) {
  Touch({"access.log", "access.log-2024-03-05", "access.log-2024-03-06", "access.log-2024-03-06.1",
         "access.log-2024-03-07", "access.log-2024-03-07.1", "access.log-2024-03-08",
         "access.log-2024-03-09", "access.log-2024-03-06.gz", "access.log-2024-03-07.gz",
         "access.log-2024-03-07.1.gz", "error.log-2024-03-01"});
  clock().Set(Utc(2024, 3, 10, 0, 0, 1));
  struct Case {
    int64_t keep_days;
    bool compress;
    std::set<std::string> want;
  };
  // Just after midnight on 10 March, keeping 1 day leaves only 9 March, so the .gz files of 6 and
  // 7 March go. A numbered backup ages with its date, and access.log itself and the error.log
  // backup are never reported.
  const Case cases[] = {
      // 10 March, keep 3: 7, 8 and 9 March stay.
      {3,
       false,
       {"access.log-2024-03-05", "access.log-2024-03-06", "access.log-2024-03-06.1",
        "access.log-2024-03-06.gz"}},
      // With compression only the .gz backups are considered.
      {3, true, {"access.log-2024-03-06.gz"}},
      {1,
       true,
       {"access.log-2024-03-06.gz", "access.log-2024-03-07.gz", "access.log-2024-03-07.1.gz"}},
      {0, false, {}},  // keep all
  };
  for (const Case& c : cases) {
    auto rule = NewDailyRule({Path("access.log"), c.keep_days, c.compress});
    EXPECT_EQ(Outdated(*rule), c.want) << c.keep_days << " " << c.compress;
  }
}

TEST_F(RotateRuleTest, SizeCleanUpByCountThenAge) {
  const std::string t1 = "access-2024-03-01T10:00:00Z", t2 = "access-2024-03-02T10:00:00Z",
                    t3 = "access-2024-03-02T10:00:01Z";
  // Three backups of t2's second: the plain one came first, then .1, then .2.
  Touch({t1 + ".log", t2 + ".log", t2 + ".1.log", t2 + ".2.log", t3 + ".log", t1 + ".log.gz",
         t3 + ".log.gz", "access.log", "error-2024-03-01T10:00:00Z.log"});
  clock().Set(Utc(2024, 3, 5, 10, 0, 1));  // keep 3 days: the boundary is 2 March 10:00:01
  struct Case {
    int64_t max_backups;
    int64_t keep_days;
    bool compress;
    std::set<std::string> want;
  };
  // Uncompressed backups run, oldest first: t1, t2, t2.1, t2.2, t3. Keeping 2 drops the first
  // three; keeping 4 drops t1. With both limits a backup goes if either one rejects it: the count
  // drops t1, t2 and t2.1, and age adds t2.2, one second before the boundary. With compression
  // only the .gz files of t1 and t3 count.
  const Case cases[] = {
      {0, 0, false, {}},
      {2, 0, false, {t1 + ".log", t2 + ".log", t2 + ".1.log"}},
      {4, 0, false, {t1 + ".log"}},
      {0, 3, false, {t1 + ".log", t2 + ".log", t2 + ".1.log", t2 + ".2.log"}},  // t3 at boundary
      {2, 3, false, {t1 + ".log", t2 + ".log", t2 + ".1.log", t2 + ".2.log"}},
      {1, 0, true, {t1 + ".log.gz"}},
      {0, 3, true, {t1 + ".log.gz"}},
  };
  for (const Case& c : cases) {
    auto rule = NewSizeRule({Path("access.log"), c.keep_days, c.compress}, 1, c.max_backups);
    EXPECT_EQ(Outdated(*rule), c.want) << c.max_backups << " " << c.keep_days << " " << c.compress;
  }
}

TEST_F(RotateRuleTest, CleanUpFailsWhenTheDirectoryCannotBeListed) {
  auto rule = NewDailyRule({Path("gone/access.log"), 1});
  Result<std::vector<std::string>> outdated = rule->OutdatedFiles();
  // Stops the test here if the call succeeded, since there would be no error to read below.
  ASSERT_FALSE(outdated.ok());
  EXPECT_EQ(outdated.error().text(), "open " + Path("gone") + ": No such file or directory");
}

TEST(BackupNameTest, StampAndNumber) {
  struct Case {
    std::string middle;
    std::string stamp;
    uint64_t number;
  };
  // The .gz ending is ignored and a numeric ending becomes the number, so "2024-03-05.3.gz" gives
  // 2024-03-05 and 3. Number 0 stands for the plain name, which places it before .1 of the same
  // moment. An ending that is not a number stays in the stamp.
  const Case cases[] = {
      {"2024-03-05", "2024-03-05", 0},
      {"2024-03-05.3", "2024-03-05", 3},
      {"2024-03-05.3.gz", "2024-03-05", 3},
      {"2024-03-05.gz", "2024-03-05", 0},
      {"2024-03-05T14:07:09+08:00", "2024-03-05T14:07:09+08:00", 0},
      {"2024-03-05T14:07:09+08:00.12", "2024-03-05T14:07:09+08:00", 12},
      {"backup.old", "backup.old", 0},  // not a number
      {"", "", 0},
  };
  for (const Case& c : cases) {
    Backup backup = ParseBackupName("p", c.middle);
    EXPECT_EQ(backup.stamp, c.stamp) << c.middle;
    EXPECT_EQ(backup.number, c.number) << c.middle;
  }
}

}  // namespace
}  // namespace quarnel::frame::log
