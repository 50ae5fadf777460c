// Families whose values are read when a scraper asks, for components that keep their own
// figures (a connection pool's counts, a queue's length, an exporter's dropped spans) and
// should not have to push every change. Higher layers register theirs here; this facility
// knows nothing of what they measure.
//
//   metrics::RegisterScrapeFamily({"quarnel_db_connections_open", "Open connections.",
//                                  metrics::ScrapeType::kGauge,
//                                  {{{{"handle", "TvModel"}}, [h] { return h->Stats().open; }}}});
#pragma once

#include <prometheus/labels.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::frame::metrics {

enum class ScrapeType { kGauge, kCounter };

struct ScrapeSeries {
  prometheus::Labels labels;
  // Called on the scraping thread, concurrently with anything else the process does; must
  // be quick and safe from any thread. No value leaves the series out of that scrape.
  std::function<std::optional<double>()> read;
};

struct ScrapeFamilyDesc {
  std::string name;  // a valid metric name; a counter's should end in "_total"
  std::string help;
  ScrapeType type = ScrapeType::kGauge;
  std::vector<ScrapeSeries> series;
};

// Adds `family` to what every scrape gathers, replacing an earlier family of the same name.
// Throws std::invalid_argument for an invalid metric or label name (a programming error).
void RegisterScrapeFamily(ScrapeFamilyDesc family);

}  // namespace quarnel::frame::metrics
