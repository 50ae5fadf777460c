// The per-minute request statistics report: what a minute of recorded durations gives.
#pragma once

#include <cstdint>
#include <string>

#include "frame/stat/request_stats.h"

namespace quarnel::frame::stat {

struct RequestReport {
  std::string Name;
  int64_t Timestamp = 0;  // seconds since 1970-01-01 UTC
  int Pid = 0;
  float ReqsPerSecond = 0;
  int64_t Drops = 0;
  float Average = 0;  // milliseconds
  float Median = 0;
  float Top90th = 0;
  float Top99th = 0;
  float Top99p9th = 0;
};

// Builds the report of one minute. The average divides the total in whole milliseconds
// (truncated) by the count; the median and percentiles are the k-th largest durations with
// k = n/2, n/10, n/100, n/1000 (each step dividing the previous k), falling back to the
// longest duration when a k is 0.
RequestReport BuildReport(std::string name, int64_t timestamp, int pid,
                          RequestStats::Pending pending);

// "(name) - qps: 0.0/s, drops: 0, avg time: 3.0ms, med: 3.7ms, 90th: ..., 99.9th: ...ms"
std::string StatLine(const RequestReport& report);

}  // namespace quarnel::frame::stat
