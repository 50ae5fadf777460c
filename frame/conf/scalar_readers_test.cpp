/*
 * Pins the edges of the number readers and of NumberRange: the last accepted and first refused
 * values, and the exact error texts. Integer cases run from a table, and the others call the
 * readers directly.
 */
#include "frame/conf/scalar_readers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quarnel::frame::conf {
namespace {

using std::chrono::nanoseconds;

// Leading zeros are decimal, not octal. "2.0" and "1e3" are refused although their values are
// whole, because the spelling decides.
TEST(ReadNumberTest, IntegersMustBeWholeDecimalsWithinBounds) {
  struct Case {
    const char* spelling;
    bool ok;
    int64_t value;
    const char* message;
  } cases[] = {
      {"2000", true, 2000, ""},
      {"-5", true, -5, ""},
      {"+7", true, 7, ""},
      {"007", true, 7, ""},
      {"9223372036854775807", true, INT64_MAX, ""},
      {"-9223372036854775808", true, INT64_MIN, ""},
      {"9223372036854775808", false, 0, "9223372036854775808 is out of range for int64"},
      {"-9223372036854775809", false, 0, "-9223372036854775809 is out of range for int64"},
      {"1.5", false, 0, "\"1.5\" is not a whole decimal number"},
      {"2.0", false, 0, "\"2.0\" is not a whole decimal number"},
      {"1e3", false, 0, "\"1e3\" is not a whole decimal number"},
      {"inf", false, 0, "\"inf\" is not a whole decimal number"},
  };
  for (const Case& c : cases) {
    auto got = ReadInt64(c.spelling);
    // An assertion that ends the test, so value() and error() are not called on the wrong kind of
    // result.
    ASSERT_EQ(got.ok(), c.ok) << c.spelling;
    if (c.ok) {
      EXPECT_EQ(got.value(), c.value);
    } else {
      EXPECT_EQ(got.error().text(), c.message);
    }
  }
}

TEST(ReadNumberTest, Unsigned32BitBounds) {
  EXPECT_EQ(ReadUint32("4294967295").value(), 4294967295u);
  EXPECT_EQ(ReadUint32("-0").value(), 0u);
  EXPECT_EQ(ReadUint32("4294967296").error().text(), "4294967296 is out of range for uint32");
  EXPECT_EQ(ReadUint32("-1").error().text(), "-1 is out of range for uint32");
}

// Written infinity is accepted, while a finite spelling too large for a double, such as 1e999, is
// an error. NaN needs isnan because it never equals itself.
TEST(ReadNumberTest, FloatsTakeAnyDecimalSpelling) {
  EXPECT_EQ(ReadFloat("1.50").value(), 1.5);
  EXPECT_EQ(ReadFloat("+2.5").value(), 2.5);
  EXPECT_EQ(ReadFloat("1e3").value(), 1000);
  EXPECT_EQ(ReadFloat("7").value(), 7);
  EXPECT_TRUE(std::isinf(ReadFloat("-inf").value()));
  EXPECT_TRUE(std::isnan(ReadFloat("nan").value()));
  EXPECT_EQ(ReadFloat("1e999").error().text(), "1e999 is out of range for float64");
  EXPECT_EQ(ReadFloat("1.2.3").error().text(), "\"1.2.3\" is not a number");
}

TEST(NumberRangeTest, BracketsIncludeAndParenthesesExcludeTheBound) {
  const auto range = NumberRange::Parse("[0:1000)");
  ASSERT_TRUE(range);
  EXPECT_TRUE(range->Contains(0));
  EXPECT_TRUE(range->Contains(999));
  EXPECT_FALSE(range->Contains(1000));
  EXPECT_FALSE(range->Contains(-1));
  EXPECT_FALSE(range->Contains(NAN));

  // The empty upper bound sets no limit, even with its including bracket.
  const auto open = NumberRange::Parse("(0.5:]");
  ASSERT_TRUE(open);
  EXPECT_FALSE(open->Contains(0.5));
  EXPECT_TRUE(open->Contains(1e300));

  // In order: no brackets, no colon, an unreadable bound, no closing bracket, and too short.
  for (const char* bad : {"0:1", "[0;1]", "[a:1]", "[0:1", "[]"}) {
    EXPECT_FALSE(NumberRange::Parse(bad)) << bad;
  }
}

}  // namespace
}  // namespace quarnel::frame::conf
