// What recording a call costs the request statistics collector over a whole minute. At
// 50,000 calls/s a minute holds 3,000,000 durations; every call's completion records one
// under the collector's lock, so the slowest record is how long every other completing call
// may wait. The records are made back to back: the work of one record does not depend on the
// time between records, only on how many the minute already holds.
//
// On a shared machine any record may also lose its core for a while, which no collector can
// help. The minute is therefore recorded several times and each record's figure is the least
// time it took: what the collector does at the n-th record of a minute comes back every
// minute, a preemption does not. worst_record_us is the largest of those figures;
// worst_single_us the slowest record seen at all, preemptions included.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "frame/stat/request_stats.h"

namespace quarnel::frame::stat {
namespace {

using std::chrono::nanoseconds;
using std::chrono::steady_clock;

constexpr int kCallsPerMinute = 50'000 * 60;

void BM_RecordAMinuteAt50kCallsPerSecond(benchmark::State& state) {
  std::vector<nanoseconds> least(kCallsPerMinute, nanoseconds::max());
  nanoseconds worst_single{0}, total{0};
  for (auto _ : state) {
    // Not shared: no report timer starts, and the minute is never taken.
    auto stats = std::make_unique<RequestStats>("bench");
    for (int i = 0; i < kCallsPerMinute; ++i) {
      const auto start = steady_clock::now();
      stats->Add(std::chrono::microseconds(100 + i % 900));
      const nanoseconds took = steady_clock::now() - start;
      least[i] = std::min(least[i], took);
      worst_single = std::max(worst_single, took);
      total += took;
    }
    state.PauseTiming();
    stats.reset();
    state.ResumeTiming();
  }
  const nanoseconds worst = *std::max_element(least.begin(), least.end());
  state.counters["worst_record_us"] = static_cast<double>(worst.count()) / 1e3;
  state.counters["worst_single_us"] = static_cast<double>(worst_single.count()) / 1e3;
  state.counters["records_over_100us"] = static_cast<double>(
      std::count_if(least.begin(), least.end(), [](nanoseconds d) { return d.count() > 100'000; }));
  state.counters["mean_record_ns"] =
      static_cast<double>(total.count()) /
      (static_cast<double>(kCallsPerMinute) * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_RecordAMinuteAt50kCallsPerSecond)->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarnel::frame::stat
