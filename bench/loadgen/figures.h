// The figures a benchmark tool prints at the end of a run, one per line as "name value", so
// that scripts can pick them with grep and awk. The names are stable:
//
//   calls_sent (warm-up included, where counted), calls_total, calls_ok, calls_failed, elapsed_sec,
//   calls_per_sec (successes per second), code_<n> <count> for every outcome seen, error_code_<n>
//   "<first message>" for every outcome other than the expected one, min_ms, mean_ms, p50_ms,
//   p90_ms, p99_ms, p999_ms, max_ms (latencies of the successful calls), cpu_util (the tool's own
//   CPU seconds per second of the run; near 1.0 per thread means the tool, not the server, set the
//   pace), for open-loop runs issue_lag_p99_ms and issue_lag_max_ms, and with targets from a
//   registry calls_retried and instance_calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "bench/loadgen/latency_histogram.h"

namespace quarnel::bench {

struct RunFigures {
  std::chrono::nanoseconds elapsed{0};
  // Outcome counts keyed by code: a gRPC status code, or for the database client 0 and the
  // server's error number.
  std::map<int, uint64_t> codes;
  // The first message seen for each code other than the expected one.
  std::map<int, std::string> first_message;
  int expected_code = 0;
  // Every call sent, warm-up included (0 when the tool does not count them).
  uint64_t sent = 0;
  LatencyHistogram latency;  // successful calls only
  // Open loop only: how late each measured call left against its schedule. A large lag means
  // the generator, not the server, fell behind.
  LatencyHistogram issue_lag;
  // The tool's CPU seconds per wall-clock second over the whole run.
  double cpu_util = 0;
  // Calls that succeeded and failed per target instance, when the targets came from a
  // registry (printed as "instance_calls ADDRESS ok N failed M").
  std::map<std::string, std::pair<uint64_t, uint64_t>> per_instance;
  // With a registry: calls sent to another instance after failing before they reached a
  // server (printed as "calls_retried N").
  uint64_t retried = 0;

  // Counts one finished call; `latency` is recorded only for the expected outcome.
  void Count(int code, std::chrono::nanoseconds latency, const std::string& message);
  void Merge(const RunFigures& other);
  uint64_t total() const;
  uint64_t ok() const;
};

void PrintFigures(const RunFigures& figures, std::FILE* out);

// CPU seconds (user and system) used by this process so far.
double ProcessCpuSeconds();

}  // namespace quarnel::bench
