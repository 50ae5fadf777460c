/*
 * Merges the stored families of one prometheus-cpp registry with those computed on demand by keyed
 * collectables. Collectors are added under a mutex with SetCollectable; Gather copies the list
 * under the same mutex, then collects, filters and sorts without it. Both the registry and the
 * collector table are built on first use and live until the process ends.
 */
#include "frame/metrics/registry.h"

#include <algorithm>
#include <map>

#include "frame/base/mutex.h"
#include "frame/base/no_destructor.h"
#include "frame/metrics/allocator_collector.h"
#include "frame/metrics/process_collector.h"

namespace quarnel::frame::metrics {
namespace {

struct Collectables {
  Collectables() {
    by_key["process"] = std::make_shared<ProcessCollector>();
    by_key["allocator"] = std::make_shared<AllocatorCollector>();
  }

  Mutex mu;
  std::map<std::string, std::shared_ptr<prometheus::Collectable>> by_key ABSL_GUARDED_BY(mu);
};

// Never destroyed: scrapes may still be served while the process exits.
Collectables& TheCollectables() {
  static NoDestructor<Collectables> collectables;
  return collectables.get();
}

}  // namespace

prometheus::Registry& Registry() {
  static NoDestructor<prometheus::Registry> registry;
  return registry.get();
}

void SetCollectable(const std::string& key, std::shared_ptr<prometheus::Collectable> collectable) {
  Collectables& c = TheCollectables();
  MutexLock lock(c.mu);
  c.by_key[key] = std::move(collectable);
}

std::vector<prometheus::MetricFamily> Gather() {
  std::vector<std::shared_ptr<prometheus::Collectable>> sources;
  {
    Collectables& c = TheCollectables();
    MutexLock lock(c.mu);
    // The copied shared_ptr keeps a collector alive through this scrape even if SetCollectable
    // replaces it meanwhile.
    for (const auto& [key, collectable] : c.by_key) sources.push_back(collectable);
  }
  // Collected outside the lock: collectors read files and call into other components.
  std::vector<prometheus::MetricFamily> families = Registry().Collect();
  for (const auto& source : sources) {
    for (auto& family : source->Collect()) families.push_back(std::move(family));
  }
  std::erase_if(families, [](const prometheus::MetricFamily& f) { return f.metric.empty(); });
  // Stable, so among families of equal name the registry's come first, then those of the
  // collectables in key order.
  std::stable_sort(families.begin(), families.end(),
                   [](const auto& a, const auto& b) { return a.name < b.name; });
  return families;
}

}  // namespace quarnel::frame::metrics
