// Latency histogram of the benchmark tools: log-linear buckets over nanoseconds.
//
// Every power of two is split into 64 buckets, so a reported percentile is within 1/128 of
// the true value whatever the range (a nanosecond to centuries), at a fixed size of a few
// thousand counters. One histogram belongs to one thread; threads merge theirs at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace quarnel::bench {

class LatencyHistogram {
 public:
  LatencyHistogram();

  void Record(std::chrono::nanoseconds latency);
  void Merge(const LatencyHistogram& other);

  uint64_t count() const { return count_; }
  // All of these are zero while the histogram is empty.
  std::chrono::nanoseconds min() const;
  std::chrono::nanoseconds max() const;
  std::chrono::nanoseconds mean() const;
  // The value below which `percent` (0 to 100) of the recorded latencies lie: the middle of
  // the bucket that holds the rank, never above the largest recorded value.
  std::chrono::nanoseconds Percentile(double percent) const;

 private:
  std::vector<uint64_t> counts_;
  uint64_t count_ = 0;
  uint64_t min_ns_ = UINT64_MAX;
  uint64_t max_ns_ = 0;
  // Sum as a double: a 64-bit sum of nanoseconds would not overflow for centuries, but the
  // mean needs the division anyway.
  double sum_ns_ = 0;
};

}  // namespace quarnel::bench
