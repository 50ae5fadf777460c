#include "frame/stat/request_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace quarnel::frame::stat {
namespace {

float Millis(Duration d) { return static_cast<float>(d.count()) / 1e6f; }

}  // namespace

RequestReport BuildReport(std::string name, int64_t timestamp, int pid,
                          RequestStats::Pending pending) {
  RequestReport r;
  r.Name = std::move(name);
  r.Timestamp = timestamp;
  r.Pid = pid;
  const size_t n = pending.durations.size();
  r.ReqsPerSecond = static_cast<float>(n) / 60.0f;
  if (n == 0) return r;

  int64_t total_ms = std::chrono::duration_cast<std::chrono::milliseconds>(pending.total).count();
  r.Average = static_cast<float>(total_ms) / static_cast<float>(n);

  // Longest first: the k-th largest is then at index k - 1. Sorted in a copy of its own, made
  // here on the report's task, outside the collector's lock.
  std::vector<Duration> d = pending.durations.ToVector();
  pending.durations = {};
  std::sort(d.begin(), d.end(), std::greater<>());
  const float longest = Millis(d.front());
  auto largest = [&](size_t k) { return Millis(d[k - 1]); };

  r.Median = r.Top90th = r.Top99th = r.Top99p9th = longest;
  size_t half = n / 2;
  if (half == 0) return r;
  r.Median = largest(half);
  size_t tenth = half / 5;
  if (tenth == 0) return r;
  r.Top90th = largest(tenth);
  size_t hundredth = tenth / 10;
  if (hundredth == 0) return r;
  r.Top99th = largest(hundredth);
  size_t thousandth = hundredth / 10;
  if (thousandth != 0) r.Top99p9th = largest(thousandth);
  return r;
}

std::string StatLine(const RequestReport& r) {
  return fmt::format(
      "({}) - qps: {:.1f}/s, drops: {}, avg time: {:.1f}ms, med: {:.1f}ms, 90th: {:.1f}ms, "
      "99th: {:.1f}ms, 99.9th: {:.1f}ms",
      r.Name, r.ReqsPerSecond, r.Drops, r.Average, r.Median, r.Top90th, r.Top99th, r.Top99p9th);
}

}  // namespace quarnel::frame::stat
