/*
 * Exercises compiled layouts, first on hand-built civil times and then on real instants converted
 * through the process zone. The table tests compile each layout, format one moment and compare the
 * whole text, naming the layout when it differs. One test changes TZ for the whole process and
 * puts it back, while the last compares AppendLocal with Format under whatever zone is in force.
 */
#include "frame/log/time_layout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace quarnel::frame::log {
namespace {

// 2024-03-05 14:07:09.123456789 +08:00 "CST", a Tuesday, day 65 of the year.
CivilTime Moment(int offset = 8 * 3600, const char* zone = "CST") {
  // The fields are set by hand and nothing derives one from another, so a changed date needs a new
  // yday and weekday too. Here yday counts from 1 (31 + 29 + 5 = 65) and weekday 2 is Tuesday,
  // with Sunday as 0.
  CivilTime t;
  t.year = 2024;
  t.month = 3;
  t.day = 5;
  t.yday = 65;
  t.weekday = 2;
  t.hour = 14;
  t.minute = 7;
  t.second = 9;
  t.nanosecond = 123456789;
  t.offset = offset;
  // The bound keeps the last byte of zone out of the copy, and strncpy fills the rest with zeros
  // after a shorter name.
  std::strncpy(t.zone, zone, sizeof t.zone - 1);
  return t;
}

TEST(TimeLayoutTest, WritesEachElementOfTheReferenceMoment) {
  struct Case {
    std::string_view layout;
    std::string_view want;
  };
  // Fractions are cut, not rounded: six digits of 123456789 give 123456, where rounding would give
  // 123457. In "_2006" the year wins over the padded day "_2", so the underscore stays as text.
  const Case cases[] = {
      {TimeLayout::kDefault, "2024-03-05T14:07:09.123+08:00"},
      {"2006-01-02 15:04:05", "2024-03-05 14:07:09"},
      {"06/1/2 3:4:5 PM pm", "24/3/5 2:7:9 PM pm"},
      {"Jan January Mon Monday", "Mar March Tue Tuesday"},
      {"_2|02|2", " 5|05|5"},
      {"002|__2", "065| 65"},
      {"03h", "02h"},
      {"-0700 -07:00 -07 -070000 -07:00:00", "+0800 +08:00 +08 +080000 +08:00:00"},
      {"Z0700 Z07:00 Z07", "+0800 +08:00 +08"},
      {"MST", "CST"},
      {".000 .999 ,000000 .999999999 .9", ".123 .123 ,123456 .123456789 .1"},
      // Words that merely begin like an element stay literal.
      {"Janet Month", "Janet Month"},
      {"_2006", "_2024"},
      {"no elements here", "no elements here"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimeLayout(c.layout).Format(Moment()), c.want) << "layout: " << c.layout;
  }
}

TEST(TimeLayoutTest, ZoneFormsAtOffsetZeroAndWest) {
  struct Case {
    CivilTime time;
    std::string_view layout;
    std::string_view want;
  };
  // An offset of -19800 seconds is split by magnitude after its sign, giving 5 hours and 30
  // minutes, hence -0530. At offset zero only the Z forms write Z; -07:00 still writes +00:00.
  const Case cases[] = {
      {Moment(0, "UTC"), TimeLayout::kDefault, "2024-03-05T14:07:09.123Z"},
      {Moment(0, "UTC"), "Z0700|Z07:00|-07:00|MST", "Z|Z|+00:00|UTC"},
      {Moment(-7 * 3600, "MST"), TimeLayout::kDefault, "2024-03-05T14:07:09.123-07:00"},
      {Moment(-(5 * 3600 + 30 * 60), "X"), "-0700|Z07:00", "-0530|-05:30"},
      // Without an abbreviation, MST falls back to the numeric offset.
      {Moment(8 * 3600, ""), "MST", "+0800"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimeLayout(c.layout).Format(c.time), c.want) << "layout: " << c.layout;
  }
}

TEST(TimeLayoutTest, TrimmedFractionDropsTrailingZerosAndEmptyFraction) {
  CivilTime t = Moment();
  t.nanosecond = 100000000;
  EXPECT_EQ(TimeLayout("05.999|05.000").Format(t), "09.1|09.100");
  // With no digits left the separator goes too, so "05.999" gives "09" and not "09.".
  t.nanosecond = 0;
  EXPECT_EQ(TimeLayout("05.999|05.000").Format(t), "09|09.000");
}

TEST(TimeLayoutTest, TwelveHourClockAtMidnightAndNoon) {
  // Hours 0 and 12 both read 12 on this clock, so only AM or PM tells them apart.
  CivilTime t = Moment();
  t.hour = 0;
  EXPECT_EQ(TimeLayout("3 03 PM").Format(t), "12 12 AM");
  t.hour = 12;
  EXPECT_EQ(TimeLayout("3 03 PM").Format(t), "12 12 PM");
}

TEST(TimeLayoutTest, LocalCivilUsesTheProcessZone) {
  const char* saved = std::getenv("TZ");
  // Copied before setenv, which may invalidate the text that getenv returned; afterwards `saved`
  // serves only as a null test.
  std::string saved_tz = saved ? saved : "";
  // POSIX TZ offsets count westward, so -8 means eight hours east of UTC.
  setenv("TZ", "XST-8", 1);  // +08:00, abbreviated XST
  ForgetLocalZone();
  // 1709618829 is 06:07:09 UTC on 5 March 2024, thus 14:07:09 at +08:00.
  SystemTime t = SystemTime(std::chrono::seconds(1709618829)) + std::chrono::nanoseconds(123456789);
  CivilTime c = LocalCivil(t);
  EXPECT_EQ(TimeLayout("2006-01-02T15:04:05.000000000 MST Z07:00 002 Mon").Format(c),
            "2024-03-05T14:07:09.123456789 XST +08:00 065 Tue");
  EXPECT_EQ(DateTimeText(t), "2024/03/05 14:07:09");
  // EXPECT_EQ lets the test go on after a mismatch, so the zone is restored either way. An unset
  // TZ is not the same as an empty one, hence the two branches.
  if (saved) {
    setenv("TZ", saved_tz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  ForgetLocalZone();
}

// AppendLocal keeps the text of the last time it wrote: times within one unit of the finest
// fraction read the same, and any other time is written afresh, whatever came before.
TEST(TimeLayoutTest, AppendLocalMatchesFormatAcrossItsKeptText) {
  const SystemTime base = SystemTime(std::chrono::seconds(1709618829));
  // Each step is an offset from base, not from the step before, and the order matters: the list
  // moves within a millisecond, on to the next, back again, into the next second and back out of
  // it.
  const std::chrono::nanoseconds steps[] = {
      std::chrono::nanoseconds(123456789), std::chrono::nanoseconds(123456999),  // same ms
      std::chrono::nanoseconds(123457000), std::chrono::nanoseconds(124000000),
      std::chrono::nanoseconds(123456789), std::chrono::seconds(1) + std::chrono::nanoseconds(5),
      std::chrono::nanoseconds(999999999), std::chrono::nanoseconds(0)};
  for (std::string_view layout :
       {TimeLayout::kDefault, std::string_view("2006-01-02 15:04:05.000000"),
        std::string_view("15:04:05.999 .000000000"), std::string_view("2006-01-02 15:04:05")}) {
    // One object serves all the steps because the kept text is keyed by the layout object;
    // compiling anew for each step would never meet it.
    TimeLayout compiled(layout);
    for (auto step : steps) {
      SystemTime t = base + std::chrono::duration_cast<SystemTime::duration>(step);
      fmt::memory_buffer out;
      compiled.AppendLocal(out, t);
      EXPECT_EQ(std::string(out.data(), out.size()), compiled.Format(LocalCivil(t)))
          << layout << " at +" << step.count() << " ns";
    }
  }
}

}  // namespace
}  // namespace quarnel::frame::log
