#include "frame/metrics/metrics_agent.h"

#include <atomic>
#include <memory>

#include "frame/base/no_destructor.h"
#include "frame/log/log.h"
#include "frame/metrics/exposition.h"
#include "frame/metrics/http_listener.h"
#include "frame/metrics/pprof_routes.h"
#include "frame/metrics/switch.h"

namespace quarnel::frame::metrics {
namespace {

// Shared with the agent's server, which keeps it for the life of the process.
std::shared_ptr<RouteTable>& TheDefaultRoutes() {
  static NoDestructor<std::shared_ptr<RouteTable>> routes([] {
    auto table = std::make_shared<RouteTable>();
    // A fresh table takes the five distinct patterns.
    (void)AttachProfilingRoutes(*table);
    return table;
  }());
  return routes.get();
}

}  // namespace

RouteTable& DefaultRoutes() { return *TheDefaultRoutes(); }

void StartAgent(const PrometheusConf& conf) {
  if (conf.Host.empty()) return;
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;

  Enable();
  std::string address = conf.Host + ":" + std::to_string(conf.Port);
  if (Error err = DefaultRoutes().Attach(conf.Path, ExpositionHandler())) {
    log::Errorf("prometheus agent at {}: {}", address, err.text());
    return;
  }
  ServeInBackground({"metrics-agent", conf.Host, conf.Port,
                     "Starting prometheus agent at " + address, TheDefaultRoutes()});
}

}  // namespace quarnel::frame::metrics
