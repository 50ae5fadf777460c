/*
 * Checks CompactDuration against a table of durations and the exact text expected for each, with
 * rows on both sides of the one-second mark where the single unit gives way to hours, minutes and
 * seconds.
 */
#include "frame/log/compact_duration.h"

#include <gtest/gtest.h>

namespace quarnel::frame::log {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(CompactDurationTest, Forms) {
  struct Case {
    Duration in;
    std::string want;
  };
  // The last row is the one count whose negation does not fit in int64_t.
  const Case cases[] = {
      {nanoseconds(0), "0s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(999), "999ns"},
      {microseconds(850), "850µs"},
      {nanoseconds(1'500), "1.5µs"},
      {nanoseconds(12'500'000), "12.5ms"},
      {nanoseconds(12'345'678), "12.345678ms"},  // every significant digit stays
      {milliseconds(999), "999ms"},
      {seconds(1), "1s"},
      {milliseconds(3'200), "3.2s"},
      {minutes(1) + milliseconds(3'200), "1m3.2s"},
      {minutes(2), "2m0s"},
      {hours(2) + seconds(5), "2h0m5s"},  // minutes shown once hours are
      {seconds(1) + nanoseconds(1), "1.000000001s"},
      {-milliseconds(12'500), "-12.5s"},
      {nanoseconds(INT64_MIN), "-2562047h47m16.854775808s"},
  };
  // The nanosecond count is printed on failure to tell which row broke.
  for (const Case& c : cases) EXPECT_EQ(CompactDuration(c.in), c.want) << c.in.count();
}

}  // namespace
}  // namespace quarnel::frame::log
