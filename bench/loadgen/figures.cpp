/*
 * Tallies the outcomes of a run and prints them as greppable lines. Count files each finished call
 * under its code and, when the code is the expected one, passes its latency to the histogram.
 * Merge folds one tally into another, so separately filled tallies can be combined before
 * printing. PrintFigures derives totals, rates and percentiles from the tally at print time.
 * Nothing here locks, so a tally needs one writer at a time.
 */
#include "bench/loadgen/figures.h"

#include <sys/resource.h>

namespace quarnel::bench {

namespace {

double Millis(std::chrono::nanoseconds d) { return static_cast<double>(d.count()) / 1e6; }

// Messages are printed between double quotes on one line.
std::string OneLine(const std::string& text) {
  // Line breaks become spaces and quotes gain a backslash, so a two-line error text cannot split
  // one figure over two output lines.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      out += ' ';
    } else if (c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// Success means equality with expected_code, not code 0: with expected_code 5, a call ending in 5
// records its latency, while one ending in 0 is counted as failed and leaves its message. Set
// expected_code before the first call is counted.
void RunFigures::Count(int code, std::chrono::nanoseconds took, const std::string& message) {
  ++codes[code];
  if (code == expected_code) {
    latency.Record(took);
  } else if (!first_message.contains(code)) {
    first_message[code] = message;
  }
}

// Adds counts, histograms and retries only. The fields elapsed, sent, cpu_util, per_instance and
// expected_code keep this object's values, so the caller has to fill them itself.
void RunFigures::Merge(const RunFigures& other) {
  for (const auto& [code, n] : other.codes) codes[code] += n;
  // try_emplace leaves an existing entry alone, so when both sides saw code 14 this side's message
  // stays.
  for (const auto& [code, text] : other.first_message) first_message.try_emplace(code, text);
  latency.Merge(other.latency);
  issue_lag.Merge(other.issue_lag);
  retried += other.retried;
}

uint64_t RunFigures::total() const {
  uint64_t n = 0;
  for (const auto& [code, count] : codes) n += count;
  return n;
}

uint64_t RunFigures::ok() const {
  auto it = codes.find(expected_code);
  return it == codes.end() ? 0 : it->second;
}

void PrintFigures(const RunFigures& f, std::FILE* out) {
  double seconds = static_cast<double>(f.elapsed.count()) / 1e9;
  if (f.sent > 0) std::fprintf(out, "calls_sent %llu\n", static_cast<unsigned long long>(f.sent));
  std::fprintf(out, "calls_total %llu\n", static_cast<unsigned long long>(f.total()));
  std::fprintf(out, "calls_ok %llu\n", static_cast<unsigned long long>(f.ok()));
  std::fprintf(out, "calls_failed %llu\n", static_cast<unsigned long long>(f.total() - f.ok()));
  std::fprintf(out, "elapsed_sec %.3f\n", seconds);
  // A zero elapsed time prints 0.0 rather than dividing by it; 500 successes in 2 seconds print
  // 250.0.
  std::fprintf(out, "calls_per_sec %.1f\n",
               seconds > 0 ? static_cast<double>(f.ok()) / seconds : 0.0);
  for (const auto& [code, n] : f.codes) {
    std::fprintf(out, "code_%d %llu\n", code, static_cast<unsigned long long>(n));
  }
  for (const auto& [code, text] : f.first_message) {
    std::fprintf(out, "error_code_%d \"%s\"\n", code, OneLine(text).c_str());
  }
  const LatencyHistogram& h = f.latency;
  std::fprintf(out, "min_ms %.3f\n", Millis(h.min()));
  std::fprintf(out, "mean_ms %.3f\n", Millis(h.mean()));
  std::fprintf(out, "p50_ms %.3f\n", Millis(h.Percentile(50)));
  std::fprintf(out, "p90_ms %.3f\n", Millis(h.Percentile(90)));
  std::fprintf(out, "p99_ms %.3f\n", Millis(h.Percentile(99)));
  std::fprintf(out, "p999_ms %.3f\n", Millis(h.Percentile(99.9)));
  std::fprintf(out, "max_ms %.3f\n", Millis(h.max()));
  if (f.issue_lag.count() > 0) {
    std::fprintf(out, "issue_lag_p99_ms %.3f\n", Millis(f.issue_lag.Percentile(99)));
    std::fprintf(out, "issue_lag_max_ms %.3f\n", Millis(f.issue_lag.max()));
  }
  std::fprintf(out, "cpu_util %.2f\n", f.cpu_util);
  std::fflush(out);
  // The test is on the instance map, not on the retry count, so a registry run without retries
  // still prints calls_retried 0.
  if (!f.per_instance.empty()) {
    std::fprintf(out, "calls_retried %llu\n", static_cast<unsigned long long>(f.retried));
  }
  for (const auto& [address, counts] : f.per_instance) {
    std::fprintf(out, "instance_calls %s ok %llu failed %llu\n", address.c_str(),
                 static_cast<unsigned long long>(counts.first),
                 static_cast<unsigned long long>(counts.second));
  }
}

// Covers all threads of the process since it started, so the usage of an interval is the
// difference between two readings.
double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto secs = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

}  // namespace quarnel::bench
