/*
 * Builds a private route table holding the profiling routes and the metrics path, then hands it to
 * a new server.
 */
#include "frame/endpoints/metrics_agent.h"

#include "frame/endpoints/pprof_routes.h"
#include "frame/log/log.h"
#include "frame/metrics/exposition.h"
#include "frame/metrics/switch.h"

namespace quarnel::frame::endpoints {

std::unique_ptr<http::Server> StartMetricsAgent(const PrometheusConf& conf) {
  if (conf.Host.empty()) return nullptr;

  // Runs before the attach below, so the switch stays on even when that attach fails and the
  // result is null.
  metrics::Enable();
  std::string address = conf.Host + ":" + std::to_string(conf.Port);
  auto routes = std::make_shared<http::RouteTable>();
  // A fresh table takes the five distinct profiling patterns.
  (void)AttachProfilingRoutes(*routes);
  // The profiling patterns are already in the table, so a Path equal to one of them fails here.
  if (Error err = routes->Attach(conf.Path, metrics::ExpositionHandler())) {
    log::Errorf("prometheus agent at {}: {}", address, err.text());
    return nullptr;
  }
  return std::make_unique<http::Server>(http::ServerSetup{
      .name = "metrics-agent",
      .host = conf.Host,
      .port = conf.Port,
      .start_line = "Starting prometheus agent at " + address,
      .routes = std::move(routes),
  });
}

}  // namespace quarnel::frame::endpoints
