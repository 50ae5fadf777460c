/*
 * Reads tcmalloc's figures afresh at each collection and returns them as gauge families, keeping
 * no values between calls. A constant table pairs every exported name with the property it comes
 * from, and Collect walks it in order, so another figure needs only another row.
 */
#include "frame/metrics/allocator_collector.h"

#include "frame/base/allocator.h"

namespace quarnel::frame::metrics {
namespace {

struct Figure {
  const char* name;
  const char* help;
  const char* property;
};

constexpr Figure kFigures[] = {
    {"tcmalloc_allocated_bytes", "Bytes allocated by the program and not yet freed.",
     "generic.current_allocated_bytes"},
    {"tcmalloc_heap_size_bytes", "Bytes the allocator holds from the system, in use or free.",
     "generic.heap_size"},
    {"tcmalloc_pageheap_free_bytes", "Free bytes in the allocator's page heap, still mapped.",
     "tcmalloc.pageheap_free_bytes"},
    {"tcmalloc_pageheap_unmapped_bytes",
     "Free bytes in the allocator's page heap, returned to the system.",
     "tcmalloc.pageheap_unmapped_bytes"},
    {"tcmalloc_thread_cache_bytes", "Bytes held by the allocator's per-thread caches.",
     "tcmalloc.current_total_thread_cache_bytes"},
    {"tcmalloc_central_cache_free_bytes", "Free bytes in the allocator's central cache.",
     "tcmalloc.central_cache_free_bytes"},
    {"tcmalloc_transfer_cache_free_bytes", "Free bytes in the allocator's transfer cache.",
     "tcmalloc.transfer_cache_free_bytes"},
};

}  // namespace

std::vector<prometheus::MetricFamily> AllocatorCollector::Collect() const {
  std::vector<prometheus::MetricFamily> families;
  // Without tcmalloc the list is empty, so a scraper sees no such metrics instead of gauges at
  // zero.
  if (!TcmallocPresent()) return families;
  for (const Figure& f : kFigures) {
    std::optional<size_t> value = TcmallocProperty(f.property);
    // A property this tcmalloc does not know drops its own family only; the others are still
    // reported.
    if (!value) continue;
    prometheus::MetricFamily family{f.name, f.help, prometheus::MetricType::Gauge, {}};
    prometheus::ClientMetric metric;
    // Gauges hold doubles, which are exact for byte counts up to 2^53.
    metric.gauge.value = static_cast<double>(*value);
    family.metric.push_back(std::move(metric));
    families.push_back(std::move(family));
  }
  return families;
}

}  // namespace quarnel::frame::metrics
