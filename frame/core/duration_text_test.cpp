/*
 * Checks ParseDuration with two tables: texts with their exact count of nanoseconds, and rejected
 * texts with the full error message.
 */
#include "frame/core/duration_text.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace quarnel::frame {
namespace {

using std::chrono::nanoseconds;

// The last two cases sit on the bounds of int64_t; the negative one goes a nanosecond further. In
// "1.0000000009s" the fraction is 0.9 ns, which is cut off and not rounded up.
TEST(DurationTextTest, AcceptsSignedSumsWithFractionsAndEveryUnit) {
  struct Case {
    const char* text;
    int64_t nanos;
  } cases[] = {
      {"500ms", 500'000'000},
      {"1s", 1'000'000'000},
      {"1m30s", 90'000'000'000},
      {"1.5s", 1'500'000'000},
      {".5s", 500'000'000},
      {"1.s", 1'000'000'000},
      {"-1.5h", -5'400'000'000'000},
      {"+2us", 2'000},
      {"3\u00b5s", 3'000},  // micro sign
      {"3\u03bcs", 3'000},  // Greek mu
      {"1h2m3s4ms5us6ns", 3'723'004'005'006},
      {"1.0000000009s", 1'000'000'000},  // below a nanosecond is cut off
      {"0", 0},
      {"-0", 0},
      {"2562047h47m16.854775807s", INT64_MAX},
      {"-2562047h47m16.854775808s", INT64_MIN},
  };
  for (const Case& c : cases) {
    auto got = ParseDuration(c.text);
    // Stops the test here, before value() is read from a failed result.
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().text();
    EXPECT_EQ(got.value(), nanoseconds(c.nanos)) << c.text;
  }
}

// "1s5" fails in the second round, where 5 has no unit left. The twenty nines are refused while
// the digits are still being read, before the unit is looked at.
TEST(DurationTextTest, RejectsOtherFormsWithTheReason) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "invalid duration \"\""},
      {"1.5 s", "unknown unit \" s\" in duration \"1.5 s\""},
      {"1d", "unknown unit \"d\" in duration \"1d\""},
      {"100", "missing unit in duration \"100\""},
      {"1s5", "missing unit in duration \"1s5\""},
      {"s", "invalid duration \"s\""},
      {".s", "invalid duration \".s\""},
      {"-", "invalid duration \"-\""},
      {"2562047h47m16.854775808s", "invalid duration \"2562047h47m16.854775808s\""},
      {"99999999999999999999ns", "invalid duration \"99999999999999999999ns\""},
  };
  for (const Case& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().text(), c.message);
  }
}

}  // namespace
}  // namespace quarnel::frame
