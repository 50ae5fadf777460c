/*
 * Pins down the timestamp texts, their parsing, the host zone and rounding. Most tests walk a
 * table of cases built around one instant, kT, shifted by small amounts to reach midnight,
 * fractions and other zones. The expected values are written out by hand, so formatting and
 * parsing are checked independently of each other.
 */
#include "common/db/timestamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace quarnel::db {
namespace {

using namespace std::chrono_literals;
using frame::SystemTime;

// 2024-08-06 02:53:00 UTC.
const SystemTime kT = SystemTime{} + 1722912780s;

Zone Load(const char* name) {
  frame::Result<Zone> z = Zone::Load(name);
  // Non-fatal: an unknown zone is reported and UTC stands in, so the remaining cases still run.
  EXPECT_TRUE(z.ok()) << name;
  return z.ok() ? *z : Zone::Utc();
}

TEST(FormatTimeParam, WritesTheReadingInTheZone) {
  struct Case {
    SystemTime t;
    const char* zone;
    const char* want;
  };
  // New York is four hours behind UTC in August, which moves the reading to the previous day. The
  // pair around midnight shows that a single nanosecond brings the time part back.
  const Case cases[] = {
      {kT, "UTC", "2024-08-06 02:53:00"},
      {kT + 120ms, "UTC", "2024-08-06 02:53:00.12"},
      {kT + 999999999ns, "UTC", "2024-08-06 02:53:00.999999999"},
      {kT + 1us, "UTC", "2024-08-06 02:53:00.000001"},
      {kT, "Asia/Shanghai", "2024-08-06 10:53:00"},
      {kT, "America/New_York", "2024-08-05 22:53:00"},
      // Exactly midnight: the date alone.
      {kT - 2h - 53min, "UTC", "2024-08-06"},
      {kT - 2h - 53min + 1ns, "UTC", "2024-08-06 00:00:00.000000001"},
      {kZeroTime, "Asia/Shanghai", "0000-00-00"},
      {SystemTime{} - 24h, "UTC", "1969-12-31"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatTimeParam(c.t, Load(c.zone)), c.want) << c.want;
  }
}

TEST(FormatTimeForLog, ShowsMillisecondsWithoutTrailingZeros) {
  struct Case {
    SystemTime t;
    const char* zone;
    const char* want;
  };
  // Digits below a millisecond are cut, not rounded: 999999 us shows .999 and 100 us shows
  // nothing.
  const Case cases[] = {
      {kT, "UTC", "2024-08-06 02:53:00"},
      {kT + 120ms, "UTC", "2024-08-06 02:53:00.12"},
      {kT + 999999us, "UTC", "2024-08-06 02:53:00.999"},
      {kT + 100us, "UTC", "2024-08-06 02:53:00"},
      {kT - 2h - 53min, "Asia/Shanghai", "2024-08-06 08:00:00"},
      {kZeroTime, "UTC", "0000-00-00 00:00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatTimeForLog(c.t, Load(c.zone)), c.want) << c.want;
  }
}

TEST(ParseTimeText, ReadsServerTextsInTheZone) {
  struct Case {
    const char* text;
    const char* zone;
    SystemTime want;
  };
  const Case cases[] = {
      {"2024-08-06 02:53:00", "UTC", kT},
      {"2024-08-06 10:53:00", "Asia/Shanghai", kT},
      {"2024-08-06 02:53:00.120000", "UTC", kT + 120ms},
      {"2024-08-06", "UTC", kT - 2h - 53min},
      {"0000-00-00 00:00:00", "Asia/Shanghai", kZeroTime},
      {"0000-00-00", "UTC", kZeroTime},
  };
  for (const Case& c : cases) {
    frame::Result<SystemTime> t = ParseTimeText(c.text, Load(c.zone));
    // Fatal, because the next line dereferences the result.
    ASSERT_TRUE(t.ok()) << c.text << ": " << t.error().text();
    EXPECT_EQ(*t, c.want) << c.text;
  }
  // Most of these break the layout or a field's range. "9999-12-31 00:00:00" is well formed but
  // lies beyond what 64-bit nanoseconds from the epoch can hold.
  for (const char* bad : {"", "2024-08-06T02:53:00", "2024-13-01", "9999-12-31 00:00:00",
                          "2024-08-06 02:53", "2024-08-06 02:53:00.", "12:00:00"}) {
    EXPECT_FALSE(ParseTimeText(bad, Zone::Utc()).ok()) << bad;
  }
}

TEST(Zone, LocalFollowsTheHostZone) {
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer getenv returned.
  std::string saved = old ? old : "";
  setenv("TZ", "Asia/Tokyo", 1);
  // localtime_r is not required to look at TZ itself, so the change is applied explicitly. Tokyo
  // is nine hours ahead: 02:53 UTC reads 11:53.
  tzset();
  EXPECT_EQ(FormatTimeParam(kT, Zone::Local()), "2024-08-06 11:53:00");
  frame::Result<SystemTime> back = ParseTimeText("2024-08-06 11:53:00", Zone::Local());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, kT);
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    // An unset TZ selects the system's default zone, while an empty one means UTC, so the two are
    // restored differently.
    unsetenv("TZ");
  }
  tzset();
}

TEST(TruncateTime, RoundsDownToTheUnit) {
  EXPECT_EQ(TruncateTime(kT + 1234ms, 1s), kT + 1s);
  EXPECT_EQ(TruncateTime(kT + 1234ms, 1h), kT - 53min);
  // Before the epoch, rounding still goes towards the past: -1.5 s becomes -2 s, where cutting
  // towards zero would give -1 s.
  EXPECT_EQ(TruncateTime(SystemTime{} - 1500ms, 1s), SystemTime{} - 2s);
  EXPECT_EQ(TruncateTime(kT + 5ms, 0s), kT + 5ms);
  EXPECT_EQ(TruncateTime(kZeroTime, 1s), kZeroTime);
}

}  // namespace
}  // namespace quarnel::db
