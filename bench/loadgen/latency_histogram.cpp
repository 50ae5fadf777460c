/*
 * Records latencies into a fixed array of counters and reads percentiles back from it. IndexOf
 * maps a value to its bucket and MiddleOf maps a bucket to a representative value; the two must
 * stay inverse to each other, or percentiles drift from what was recorded. Exact count, minimum,
 * maximum and sum are kept beside the buckets, and Percentile uses the extremes to tighten its
 * answer.
 */
#include "bench/loadgen/latency_histogram.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace quarnel::bench {

namespace {

// Values below 128 ns get a bucket each; above, each power of two has kHalf buckets.
constexpr unsigned kSubBits = 7;
constexpr uint64_t kLinear = uint64_t{1} << kSubBits;  // 128
constexpr uint64_t kHalf = kLinear / 2;                // 64
// 128 unit buckets plus 57 powers of two with 64 each make 3776; the largest 64-bit value lands in
// the last one, 3775.
constexpr size_t kBuckets = kLinear + (64 - kSubBits) * kHalf;

// The shift keeps the top 7 bits. For 1000 ns the bit width is 10, the shift 3 and the mantissa
// 125, giving 128 + 2 * 64 + 61 = 317; MiddleOf(317) undoes this to a low end of 1000 and returns
// 1004.
size_t IndexOf(uint64_t ns) {
  if (ns < kLinear) return static_cast<size_t>(ns);
  unsigned shift = static_cast<unsigned>(std::bit_width(ns)) - kSubBits;
  return kLinear + (shift - 1) * kHalf + ((ns >> shift) - kHalf);
}

// Middle of the values that fall into bucket `index`.
uint64_t MiddleOf(size_t index) {
  if (index < kLinear) return index;
  uint64_t shift = (index - kLinear) / kHalf + 1;
  uint64_t mantissa = (index - kLinear) % kHalf + kHalf;
  uint64_t low = mantissa << shift;
  return low + ((uint64_t{1} << shift) >> 1);
}

}  // namespace

LatencyHistogram::LatencyHistogram() : counts_(kBuckets, 0) {}

void LatencyHistogram::Record(std::chrono::nanoseconds latency) {
  // A negative latency counts as zero; cast to unsigned it would become a huge value.
  uint64_t ns = latency.count() < 0 ? 0 : static_cast<uint64_t>(latency.count());
  ++counts_[IndexOf(ns)];
  ++count_;
  min_ns_ = std::min(min_ns_, ns);
  max_ns_ = std::max(max_ns_, ns);
  sum_ns_ += static_cast<double>(ns);
}

// An empty side needs no special case, since its minimum of UINT64_MAX and maximum of 0 never win.
void LatencyHistogram::Merge(const LatencyHistogram& other) {
  for (size_t i = 0; i < kBuckets; ++i) counts_[i] += other.counts_[i];
  count_ += other.count_;
  min_ns_ = std::min(min_ns_, other.min_ns_);
  max_ns_ = std::max(max_ns_, other.max_ns_);
  sum_ns_ += other.sum_ns_;
}

std::chrono::nanoseconds LatencyHistogram::min() const {
  return std::chrono::nanoseconds(count_ == 0 ? 0 : min_ns_);
}

std::chrono::nanoseconds LatencyHistogram::max() const { return std::chrono::nanoseconds(max_ns_); }

std::chrono::nanoseconds LatencyHistogram::mean() const {
  if (count_ == 0) return std::chrono::nanoseconds(0);
  return std::chrono::nanoseconds(static_cast<int64_t>(sum_ns_ / static_cast<double>(count_)));
}

std::chrono::nanoseconds LatencyHistogram::Percentile(double percent) const {
  if (count_ == 0) return std::chrono::nanoseconds(0);
  double wanted = std::ceil(std::clamp(percent, 0.0, 100.0) / 100.0 * static_cast<double>(count_));
  // Ranks start at 1. With 100 values, 99.9 percent rounds up to rank 100, and 0 percent is raised
  // to rank 1; rank 0 would match the first bucket even when it is empty.
  uint64_t rank = std::max<uint64_t>(1, static_cast<uint64_t>(wanted));
  uint64_t seen = 0;
  for (size_t i = 0; i < kBuckets; ++i) {
    seen += counts_[i];
    if (seen >= rank) {
      // The middle can lie outside what was recorded: a lone 1000 ns has the middle 1004, which
      // the clamp brings back to 1000.
      uint64_t v = std::clamp(MiddleOf(i), min_ns_, max_ns_);
      return std::chrono::nanoseconds(static_cast<int64_t>(v));
    }
  }
  return std::chrono::nanoseconds(static_cast<int64_t>(max_ns_));
}

}  // namespace quarnel::bench
