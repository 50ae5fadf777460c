// The standard process metrics of Prometheus client libraries, read from /proc when a
// scraper asks: process_cpu_seconds_total, process_open_fds, process_max_fds,
// process_virtual_memory_bytes, process_virtual_memory_max_bytes (-1 when unlimited),
// process_resident_memory_bytes, process_start_time_seconds, and process_threads (the
// number of OS threads). A figure that cannot be read is left out rather than shown wrong.
#pragma once

#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quarnel::frame::metrics {

class ProcessCollector : public prometheus::Collectable {
 public:
  std::vector<prometheus::MetricFamily> Collect() const override;
};

// The fields of /proc/<pid>/stat that the collector uses, in the units of the file.
struct ProcStat {
  uint64_t utime_ticks = 0;
  uint64_t stime_ticks = 0;
  int64_t num_threads = 0;
  uint64_t starttime_ticks = 0;  // since boot
  uint64_t vsize_bytes = 0;
  int64_t rss_pages = 0;
};

// Parses the text of /proc/<pid>/stat. The command name (field 2) is in parentheses and may
// itself hold spaces and parentheses, so the fields are counted after its last ')'.
std::optional<ProcStat> ParseProcStat(std::string_view text);

// The soft limit of the row `row` ("Max open files") of /proc/<pid>/limits text; -1 for
// "unlimited".
std::optional<double> ParseSoftLimit(std::string_view text, std::string_view row);

}  // namespace quarnel::frame::metrics
