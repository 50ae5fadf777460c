// The process-wide metric registry and what a scrape gathers.
//
// Metric families with stored series (counters, gauges, histograms updated by the code that
// observes them) live in one prometheus-cpp registry. Values that are read when a scraper
// asks (the process's figures, the allocator's, those of higher layers such as the database
// pools) come from collectables registered here by name. A scrape gathers both, drops
// families without series and orders the rest by name.
#pragma once

#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>
#include <prometheus/registry.h>

#include <memory>
#include <string>
#include <vector>

namespace quarnel::frame::metrics {

// The registry every stored family is added to, once, when its owner is first used.
prometheus::Registry& Registry();

// Registers `collectable` under `key`, replacing what an earlier call registered under the
// same key (so a component set up twice, as in tests, is not gathered twice). The process
// and allocator collectors are registered from the start.
void SetCollectable(const std::string& key, std::shared_ptr<prometheus::Collectable> collectable);

// Everything a scrape exposes: the registry's families and those of every collectable, each
// family with at least one series, ordered by name.
std::vector<prometheus::MetricFamily> Gather();

}  // namespace quarnel::frame::metrics
