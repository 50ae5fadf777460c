#include "frame/stat/request_report.h"

#include <gtest/gtest.h>

namespace quarnel::frame::stat {
namespace {

using std::chrono::microseconds;

RequestStats::Pending Minute(std::vector<Duration> durations) {
  RequestStats::Pending p;
  for (auto d : durations) {
    p.total += d;
    p.durations.Append(d);
  }
  return p;
}

TEST(RequestReportTest, FiguresOfAMinute) {
  std::vector<Duration> one_to_ten;
  for (int i = 1; i <= 10; ++i) one_to_ten.push_back(std::chrono::milliseconds(i));
  std::vector<Duration> thousands;  // 1..2000 µs: every selection step has a k
  for (int i = 1; i <= 2000; ++i) thousands.push_back(microseconds(i));

  struct Case {
    std::vector<Duration> durations;
    std::string line;
  };
  const Case cases[] = {
      {{},
       "(svc) - qps: 0.0/s, drops: 0, avg time: 0.0ms, med: 0.0ms, 90th: 0.0ms, 99th: "
       "0.0ms, 99.9th: 0.0ms"},
      // The total is truncated to whole milliseconds before dividing.
      {{microseconds(3700)},
       "(svc) - qps: 0.0/s, drops: 0, avg time: 3.0ms, med: 3.7ms, 90th: 3.7ms, 99th: 3.7ms, "
       "99.9th: 3.7ms"},
      {one_to_ten,
       "(svc) - qps: 0.2/s, drops: 0, avg time: 5.5ms, med: 6.0ms, 90th: 10.0ms, 99th: "
       "10.0ms, 99.9th: 10.0ms"},
      // half 1000 → 1000th largest, tenth 200, hundredth 20, thousandth 2.
      {thousands,
       "(svc) - qps: 33.3/s, drops: 0, avg time: 1.0ms, med: 1.0ms, 90th: 1.8ms, 99th: 2.0ms, "
       "99.9th: 2.0ms"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatLine(BuildReport("svc", 0, 1, Minute(c.durations))), c.line);
  }
}

}  // namespace
}  // namespace quarnel::frame::stat
