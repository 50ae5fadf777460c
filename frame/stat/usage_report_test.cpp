#include "frame/stat/usage_report.h"

#include <gtest/gtest.h>

namespace quarnel::frame::stat {
namespace {

TEST(UsageReportTest, CpuFigureMovesFivePercentTowardEachReading) {
  struct Case {
    int64_t old_figure, reading, want;
  } cases[] = {
      {0, 0, 0},         // no readings: the figure stays 0
      {1000, 0, 950},    // decays toward 0
      {19, 0, 18},       // truncated, not rounded
      {0, 1000, 50},     // rises toward a reading
      {900, 1000, 905},  // 855 + 50
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NextCpuFigure(c.old_figure, c.reading), c.want) << c.old_figure << " " << c.reading;
  }
}

TEST(UsageReportTest, LineShowsMebibytesWithOneDecimal) {
  AllocatorFigures now{.in_use = 3 * 1024 * 1024 + 512 * 1024, .from_os = 10 * 1024 * 1024};
  EXPECT_EQ(UsageLine(0, now, 5 * 1024 * 1024),
            "CPU: 0m, MEMORY: Alloc=3.5Mi, TotalAlloc=5.0Mi, Sys=10.0Mi, NumGC=0");
}

}  // namespace
}  // namespace quarnel::frame::stat
