/*
 * Answers a scrape by gathering the metrics and serialising them as Prometheus text, and counts
 * the scrapes as it goes. The in-flight gauge rises before gathering and the total grows after it,
 * so a scrape's own output precedes its count. An exception while gathering becomes a 500 that
 * carries its message.
 */
#include "frame/metrics/exposition.h"

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/text_serializer.h>

#include <exception>

#include "frame/base/no_destructor.h"
#include "frame/log/log.h"
#include "frame/metrics/registry.h"

namespace quarnel::frame::metrics {
namespace {

constexpr const char* kTextFormat = "text/plain; version=0.0.4; charset=utf-8";

struct ScrapeCounters {
  ScrapeCounters()
      : in_flight(prometheus::BuildGauge()
                      .Name("promhttp_metric_handler_requests_in_flight")
                      .Help("Current number of scrapes being served.")
                      .Register(Registry())
                      .Add({})),
        by_code(prometheus::BuildCounter()
                    .Name("promhttp_metric_handler_requests_total")
                    .Help("Total number of scrapes by HTTP status code.")
                    .Register(Registry())),
        ok(by_code.Add({{"code", "200"}})),
        failed(by_code.Add({{"code", "500"}})) {
    by_code.Add({{"code", "503"}});  // never answered here; present as in the reference handler
  }

  // Members are initialised in the order declared here: ok and failed are made from by_code, so it
  // must stay above them.
  prometheus::Gauge& in_flight;
  prometheus::Family<prometheus::Counter>& by_code;
  prometheus::Counter& ok;
  prometheus::Counter& failed;
};

// Built on the first call, once even when threads race for it, so the metrics are registered a
// single time.
ScrapeCounters& Counters() {
  static NoDestructor<ScrapeCounters> counters;
  return counters.get();
}

}  // namespace

http::HttpHandler ExpositionHandler() {
  Counters();  // the counters are in the registry before the first scrape
  return [](const httplib::Request&, httplib::Response& res) {
    ScrapeCounters& counters = Counters();
    counters.in_flight.Increment();
    bool served = false;
    try {
      // The body is set only after serialising has succeeded, so an exception leaves no partial
      // metrics text in the answer.
      res.set_content(prometheus::TextSerializer().Serialize(Gather()), kTextFormat);
      served = true;
    } catch (const std::exception& e) {
      log::Errorf("metrics: gathering failed: {}", e.what());
      res.status = 500;
      res.set_content(std::string("An error has occurred while serving metrics:\n\n") + e.what(),
                      "text/plain; charset=utf-8");
    }
    counters.in_flight.Decrement();
    (served ? counters.ok : counters.failed).Increment();
  };
}

}  // namespace quarnel::frame::metrics
