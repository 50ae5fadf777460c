// The allocator's figures, read from tcmalloc when a scraper asks (nothing without it):
//   tcmalloc_allocated_bytes            bytes the program has allocated and not freed
//   tcmalloc_heap_size_bytes            bytes tcmalloc holds from the system, used or free
//   tcmalloc_pageheap_free_bytes        free bytes in the page heap, still mapped
//   tcmalloc_pageheap_unmapped_bytes    free bytes in the page heap, returned to the system
//   tcmalloc_thread_cache_bytes         bytes held by the per-thread caches
//   tcmalloc_central_cache_free_bytes   free bytes in the central cache
//   tcmalloc_transfer_cache_free_bytes  free bytes in the transfer cache
// With the heap size and the resident size side by side, an operator sees how much of the
// process's memory is the program's and how much the allocator keeps in reserve.
#pragma once

#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>

#include <vector>

namespace quarnel::frame::metrics {

class AllocatorCollector : public prometheus::Collectable {
 public:
  std::vector<prometheus::MetricFamily> Collect() const override;
};

}  // namespace quarnel::frame::metrics
