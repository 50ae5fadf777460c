// Reading /proc: the fields of the stat line behind a command name that holds spaces and
// parentheses, and the soft limits of the limits table.
#include "frame/metrics/process_collector.h"

#include <gtest/gtest.h>

namespace quarnel::frame::metrics {
namespace {

// Fields 3..24 after the command name: utime 11, stime 7, num_threads 9, starttime 4242,
// vsize 123456789, rss 321.
constexpr const char* kFields =
    " S 1 2 3 4 5 6 7 8 9 10 11 7 0 0 20 0 9 0 4242 123456789 321 18446744073709551615 1 1";

TEST(ProcessCollectorTest, StatFieldsCountFromTheLastParenthesis) {
  struct Case {
    const char* comm;
  } cases[] = {
      {"(quarnel)"},
      {"(a b)"},          // a space would shift the fields of a split on blanks
      {"(x) S 1 2 (y)"},  // text that looks like fields, and a ')' inside
      {"()"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comm);
    auto stat = ParseProcStat(std::string("1234 ") + c.comm + kFields);
    ASSERT_TRUE(stat.has_value());
    EXPECT_EQ(stat->utime_ticks, 11u);
    EXPECT_EQ(stat->stime_ticks, 7u);
    EXPECT_EQ(stat->num_threads, 9);
    EXPECT_EQ(stat->starttime_ticks, 4242u);
    EXPECT_EQ(stat->vsize_bytes, 123456789u);
    EXPECT_EQ(stat->rss_pages, 321);
  }
  EXPECT_FALSE(ParseProcStat("1234 (quarnel) S 1 2 3").has_value());
  EXPECT_FALSE(ParseProcStat("no parenthesis").has_value());
}

TEST(ProcessCollectorTest, SoftLimits) {
  const char* limits =
      "Limit                     Soft Limit           Hard Limit           Units     \n"
      "Max address space         unlimited            unlimited            bytes     \n"
      "Max open files            1024                 1048576              files     \n";
  EXPECT_EQ(ParseSoftLimit(limits, "Max open files"), 1024.0);
  EXPECT_EQ(ParseSoftLimit(limits, "Max address space"), -1.0);
  EXPECT_FALSE(ParseSoftLimit(limits, "Max processes").has_value());
}

}  // namespace
}  // namespace quarnel::frame::metrics
