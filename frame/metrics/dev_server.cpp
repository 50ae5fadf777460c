#include "frame/metrics/dev_server.h"

#include <fmt/format.h>

#include <atomic>
#include <memory>

#include "frame/base/json_string.h"
#include "frame/log/log.h"
#include "frame/metrics/exposition.h"
#include "frame/metrics/http_listener.h"
#include "frame/metrics/pprof_routes.h"
#include "frame/metrics/probe_set.h"
#include "frame/metrics/route_table.h"
#include "frame/metrics/switch.h"

namespace quarnel::frame::metrics {
namespace {

// Builds the table in the order the route list shows.
Error BuildRoutes(const DevServerConf& conf, const std::shared_ptr<RouteTable>& routes) {
  // The table outlives its handlers' calls: the server keeps it for the life of the process.
  const RouteTable* table = routes.get();
  if (Error err = routes->Attach("/", [table](const httplib::Request&, httplib::Response& res) {
        // No content type of its own; the HTTP layer adds its default for text.
        res.body = RouteListJson(table->Patterns());
      })) {
    return err;
  }
  if (Error err = routes->Attach(
          conf.HealthPath,
          [text = conf.HealthResponse](const httplib::Request&, httplib::Response& res) {
            if (Probes().Ready()) {
              res.set_content(text, "text/plain; charset=utf-8");
            } else {
              res.status = 503;
              res.set_content("Service Unavailable", "text/plain; charset=utf-8");
            }
          })) {
    return err;
  }
  if (conf.EnableMetrics) {
    if (Error err = routes->Attach(conf.MetricsPath, ExpositionHandler())) return err;
    Enable();
  }
  if (conf.EnablePprof) return AttachProfilingRoutes(*routes);
  return {};
}

}  // namespace

std::string RouteListJson(const std::vector<std::string>& patterns) {
  fmt::memory_buffer json;
  json.push_back('[');
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (i > 0) json.push_back(',');
    // Escaped for HTML: the list is safe to embed in a page.
    AppendJsonString(json, patterns[i], JsonEscaping::kHtml);
  }
  json.push_back(']');
  json.push_back('\n');
  return fmt::to_string(json);
}

void StartDevServer(const DevServerConf& conf) {
  static std::atomic<bool> called{false};
  if (called.exchange(true) || !conf.Enabled) return;

  std::string address = conf.Host + ":" + std::to_string(conf.Port);
  auto routes = std::make_shared<RouteTable>();
  if (Error err = BuildRoutes(conf, routes)) {
    log::Errorf("dev http server at {}: {}", address, err.text());
    return;
  }
  ServeInBackground(
      {"dev-http", conf.Host, conf.Port, "Starting dev http server at " + address, routes});
}

}  // namespace quarnel::frame::metrics
