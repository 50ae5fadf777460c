/*
 * Turns text from /proc and two sysconf values into one unlabelled metric family per process
 * figure, afresh on each Collect. Collect reads the files and passes their text to ParseProcStat
 * and ParseSoftLimit, which split it with Words and convert it with ParseNumber. A missing or
 * malformed figure comes back as nullopt, and Collect then skips the families that depend on it
 * while the rest still appear. Nothing is kept between calls, so scrapes share no state here.
 */
#include "frame/metrics/process_collector.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <string>

#include "frame/base/fd.h"

namespace quarnel::frame::metrics {
namespace {

// The views point into `text`, so the buffer behind it must outlive the result. Runs of blanks
// count as one separator, and empty or blank text gives no words.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n') ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

template <typename T>
bool ParseNumber(std::string_view word, T& out) {
  // from_chars stops at the first character that does not fit, so the end check rejects a word
  // such as "12kB" instead of reading 12; overflow fails through ec.
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), out);
  return ec == std::errc() && end == word.data() + word.size();
}

// Boot time in Unix seconds, from the "btime" line of /proc/stat.
std::optional<double> BootTime() {
  std::string text = ReadFileOrEmpty("/proc/stat");
  // The leading newline ties the match to the start of a line; the 7 skipped below is the length
  // of "\nbtime ".
  size_t at = text.find("\nbtime ");
  if (at == std::string::npos) return std::nullopt;
  auto words = Words(std::string_view(text).substr(at + 7, 32));
  uint64_t btime = 0;
  if (words.empty() || !ParseNumber(words[0], btime)) return std::nullopt;
  return static_cast<double>(btime);
}

std::optional<double> OpenFds() {
  std::error_code ec;
  double count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++count;
  }
  // An error in opening or in stepping ends the loop, and the partial count is dropped rather than
  // reported.
  if (ec) return std::nullopt;
  return count;
}

prometheus::MetricFamily Family(const char* name, const char* help, prometheus::MetricType type,
                                double value) {
  prometheus::MetricFamily family{name, help, type, {}};
  prometheus::ClientMetric metric;
  if (type == prometheus::MetricType::Counter) {
    metric.counter.value = value;
  } else {
    metric.gauge.value = value;
  }
  family.metric.push_back(std::move(metric));
  return family;
}

}  // namespace

std::optional<ProcStat> ParseProcStat(std::string_view text) {
  size_t paren = text.rfind(')');
  if (paren == std::string_view::npos) return std::nullopt;
  // words[0] is field 3 (the state), so field N is words[N - 3].
  auto words = Words(text.substr(paren + 1));
  // Field 24, the last one used, is words[21], so at least 22 words are needed.
  if (words.size() < 22) return std::nullopt;
  ProcStat stat;
  if (!ParseNumber(words[14 - 3], stat.utime_ticks) ||
      !ParseNumber(words[15 - 3], stat.stime_ticks) ||
      !ParseNumber(words[20 - 3], stat.num_threads) ||
      !ParseNumber(words[22 - 3], stat.starttime_ticks) ||
      !ParseNumber(words[23 - 3], stat.vsize_bytes) ||
      !ParseNumber(words[24 - 3], stat.rss_pages)) {
    return std::nullopt;
  }
  return stat;
}

std::optional<double> ParseSoftLimit(std::string_view text, std::string_view row) {
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(row)) continue;
    // The row name holds blanks itself, so it is cut off before splitting: "Max open files 1024
    // 1048576 files" leaves 1024, the soft limit, as words[0].
    auto words = Words(line.substr(row.size()));
    if (words.empty()) return std::nullopt;
    if (words[0] == "unlimited") return -1.0;
    uint64_t limit = 0;
    if (!ParseNumber(words[0], limit)) return std::nullopt;
    return static_cast<double>(limit);
  }
  return std::nullopt;
}

std::vector<prometheus::MetricFamily> ProcessCollector::Collect() const {
  using prometheus::MetricType;
  std::vector<prometheus::MetricFamily> families;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(sysconf(_SC_PAGESIZE));

  // With 100 ticks per second, utime 11 and stime 7 give 18 / 100 = 0.18 s. sysconf returns -1 on
  // failure, and the check on ticks keeps that out of the divisions.
  if (auto stat = ParseProcStat(ReadFileOrEmpty("/proc/self/stat")); stat && ticks > 0) {
    families.push_back(Family(
        "process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
        MetricType::Counter, static_cast<double>(stat->utime_ticks + stat->stime_ticks) / ticks));
    families.push_back(Family("process_virtual_memory_bytes", "Virtual memory size in bytes.",
                              MetricType::Gauge, static_cast<double>(stat->vsize_bytes)));
    families.push_back(Family("process_resident_memory_bytes", "Resident memory size in bytes.",
                              MetricType::Gauge, static_cast<double>(stat->rss_pages) * page));
    families.push_back(Family("process_threads", "Number of OS threads in the process.",
                              MetricType::Gauge, static_cast<double>(stat->num_threads)));
    // starttime counts from boot, so it needs the boot time to become a Unix time: boot at 1000 s
    // and 4242 ticks at 100 per second give 1042.42.
    if (auto boot = BootTime()) {
      families.push_back(Family(
          "process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
          MetricType::Gauge, *boot + static_cast<double>(stat->starttime_ticks) / ticks));
    }
  }
  if (auto fds = OpenFds()) {
    families.push_back(
        Family("process_open_fds", "Number of open file descriptors.", MetricType::Gauge, *fds));
  }
  std::string limits = ReadFileOrEmpty("/proc/self/limits");
  if (auto max_fds = ParseSoftLimit(limits, "Max open files")) {
    families.push_back(Family("process_max_fds", "Maximum number of open file descriptors.",
                              MetricType::Gauge, *max_fds));
  }
  if (auto max_vm = ParseSoftLimit(limits, "Max address space")) {
    families.push_back(Family("process_virtual_memory_max_bytes",
                              "Maximum amount of virtual memory available in bytes.",
                              MetricType::Gauge, *max_vm));
  }
  return families;
}

}  // namespace quarnel::frame::metrics
