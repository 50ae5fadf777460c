#include "frame/stat/duration_log.h"

#include <gtest/gtest.h>

namespace quarnel::frame::stat {
namespace {

TEST(DurationLogTest, KeepsArrivalOrderAcrossChunks) {
  for (size_t n :
       {size_t{0}, size_t{1}, DurationLog::kChunkSize, 2 * DurationLog::kChunkSize + 5}) {
    DurationLog log;
    std::vector<Duration> want;
    for (size_t i = 0; i < n; ++i) {
      Duration d(static_cast<int64_t>((i * 7919) % 1000));
      log.Append(d);
      want.push_back(d);
    }
    EXPECT_EQ(log.size(), n);
    EXPECT_EQ(log.empty(), n == 0);
    EXPECT_EQ(log.ToVector(), want) << n;
  }
}

}  // namespace
}  // namespace quarnel::frame::stat
