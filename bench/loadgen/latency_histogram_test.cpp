/*
 * Checks the histogram through its public interface: the empty state, percentiles of a known
 * spread, values around the bucket boundaries and merging. Percentiles are mostly compared through
 * ExpectNear, because a bucket's middle stands for its values, while minimum and maximum are
 * compared exactly since they are stored as recorded.
 */
#include "bench/loadgen/latency_histogram.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quarnel::bench {
namespace {

using std::chrono::nanoseconds;

// Within the bucket precision of 1/128, plus one for the unit buckets.
void ExpectNear(nanoseconds got, int64_t want) {
  EXPECT_LE(std::abs(got.count() - want), want / 128 + 1) << "got " << got.count();
}

TEST(LatencyHistogramTest, EmptyReportsZero) {
  LatencyHistogram h;
  EXPECT_EQ(h.count(), 0u);
  EXPECT_EQ(h.Percentile(99).count(), 0);
  EXPECT_EQ(h.min().count(), 0);
  EXPECT_EQ(h.mean().count(), 0);
}

TEST(LatencyHistogramTest, PercentilesOfAUniformSpread) {
  // 1 µs, 2 µs, ..., 10000 µs: the p-th percentile is p% of 10 ms.
  LatencyHistogram h;
  for (int i = 1; i <= 10000; ++i) h.Record(nanoseconds(i * 1000));
  struct Case {
    double percent;
    int64_t want_ns;
  } cases[] = {
      {50, 5'000'000},   {90, 9'000'000},   {99, 9'900'000},
      {99.9, 9'990'000}, {100, 10'000'000}, {0, 1'000},  // rank 0 is taken as the first value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    ExpectNear(h.Percentile(c.percent), c.want_ns);
  }
  EXPECT_EQ(h.min().count(), 1000);
  EXPECT_EQ(h.max().count(), 10'000'000);
  // The values 1 to 10000 average 5000.5 µs.
  ExpectNear(h.mean(), 5'000'500);
}

TEST(LatencyHistogramTest, SmallAndHugeValuesKeepTheirPrecision) {
  // 127 and 128 straddle the change from unit buckets to split ones; 255 and 256 straddle the next
  // doubling of the bucket width.
  struct Case {
    int64_t ns;
  } cases[] = {{0}, {1}, {127}, {128}, {255}, {256}, {999'999}, {3'600'000'000'000}};
  for (const Case& c : cases) {
    LatencyHistogram h;
    h.Record(nanoseconds(c.ns));
    // Exact even for wide buckets, because minimum and maximum coincide and the result is clamped
    // between them.
    EXPECT_EQ(h.Percentile(50).count(), c.ns) << "a single value is its own percentile";
    LatencyHistogram two;
    two.Record(nanoseconds(c.ns));
    // The second value is more than twice the first, so it falls in another bucket, and the 50th
    // percentile of two values has rank 1, the smaller one. The upper clamp no longer hides the
    // bucket's rounding: for 256 the answer is 258, within the allowed 3.
    two.Record(nanoseconds(c.ns * 2 + 7));
    ExpectNear(two.Percentile(50), c.ns);
  }
}

TEST(LatencyHistogramTest, MergeAddsCountsAndKeepsExtremes) {
  LatencyHistogram a, b;
  for (int i = 0; i < 90; ++i) a.Record(nanoseconds(1'000'000));
  for (int i = 0; i < 10; ++i) b.Record(nanoseconds(50'000'000));
  a.Merge(b);
  EXPECT_EQ(a.count(), 100u);
  // Rank 90 is the last of the 1 ms values and rank 91 the first of the 50 ms ones, so a merge
  // that lost counts on either side would move this edge.
  ExpectNear(a.Percentile(90), 1'000'000);
  ExpectNear(a.Percentile(91), 50'000'000);
  EXPECT_EQ(a.min().count(), 1'000'000);
  EXPECT_EQ(a.max().count(), 50'000'000);
}

}  // namespace
}  // namespace quarnel::bench
