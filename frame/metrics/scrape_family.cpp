/*
 * Adapts a described set of reader functions to a prometheus-cpp collectable. RegisterScrapeFamily
 * checks the names, then hands the description to a ScrapeFamily held in the collector table; each
 * Collect calls the readers in order and builds the family anew. When no reader gives a value the
 * family has no series, and Gather drops it.
 */
#include "frame/metrics/scrape_family.h"

#include <prometheus/check_names.h>
#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>

#include <memory>
#include <stdexcept>

#include "frame/metrics/registry.h"

namespace quarnel::frame::metrics {
namespace {

class ScrapeFamily : public prometheus::Collectable {
 public:
  explicit ScrapeFamily(ScrapeFamilyDesc desc) : desc_(std::move(desc)) {}

  std::vector<prometheus::MetricFamily> Collect() const override {
    prometheus::MetricFamily family;
    family.name = desc_.name;
    family.help = desc_.help;
    family.type = desc_.type == ScrapeType::kCounter ? prometheus::MetricType::Counter
                                                     : prometheus::MetricType::Gauge;
    for (const ScrapeSeries& s : desc_.series) {
      std::optional<double> value = s.read();
      if (!value) continue;
      prometheus::ClientMetric metric;
      for (const auto& [name, label_value] : s.labels) metric.label.push_back({name, label_value});
      if (desc_.type == ScrapeType::kCounter) {
        metric.counter.value = *value;
      } else {
        metric.gauge.value = *value;
      }
      family.metric.push_back(std::move(metric));
    }
    return {std::move(family)};
  }

 private:
  // Const after construction, so concurrent scrapes read it without a lock.
  const ScrapeFamilyDesc desc_;
};

}  // namespace

void RegisterScrapeFamily(ScrapeFamilyDesc family) {
  if (!prometheus::CheckMetricName(family.name)) {
    throw std::invalid_argument("invalid metric name: " + family.name);
  }
  for (const ScrapeSeries& s : family.series) {
    for (const auto& [name, value] : s.labels) {
      if (!prometheus::CheckLabelName(name)) {
        throw std::invalid_argument("invalid label name: " + name);
      }
    }
  }
  // Built before `family` is moved from. The prefix keeps a family named "process" from replacing
  // the built-in collector of that key.
  std::string key = "scrape:" + family.name;
  SetCollectable(key, std::make_shared<ScrapeFamily>(std::move(family)));
}

}  // namespace quarnel::frame::metrics
