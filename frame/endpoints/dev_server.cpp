#include "frame/endpoints/dev_server.h"

#include <fmt/format.h>

#include "frame/base/json_string.h"
#include "frame/endpoints/pprof_routes.h"
#include "frame/log/log.h"
#include "frame/metrics/exposition.h"
#include "frame/metrics/switch.h"

namespace quarnel::frame::endpoints {
namespace {

// Builds the table in the order the route list shows.
Error BuildRoutes(const DevServerConf& conf, std::shared_ptr<const ProbeSet> probes,
                  const std::shared_ptr<http::RouteTable>& routes) {
  // The table outlives its handlers' calls: the server keeps it while it serves.
  const http::RouteTable* table = routes.get();
  if (Error err = routes->Attach("/", [table](const httplib::Request&, httplib::Response& res) {
        // No content type of its own; the HTTP layer adds its default for text.
        res.body = RouteListJson(table->Patterns());
      })) {
    return err;
  }
  if (Error err =
          routes->Attach(conf.HealthPath, [text = conf.HealthResponse, probes = std::move(probes)](
                                              const httplib::Request&, httplib::Response& res) {
            if (probes->Ready()) {
              res.set_content(text, "text/plain; charset=utf-8");
            } else {
              res.status = 503;
              res.set_content("Service Unavailable", "text/plain; charset=utf-8");
            }
          })) {
    return err;
  }
  if (conf.EnableMetrics) {
    if (Error err = routes->Attach(conf.MetricsPath, metrics::ExpositionHandler())) return err;
    metrics::Enable();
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

std::unique_ptr<http::Server> StartDevServer(const DevServerConf& conf,
                                             std::shared_ptr<const ProbeSet> probes) {
  if (!conf.Enabled) return nullptr;

  std::string address = conf.Host + ":" + std::to_string(conf.Port);
  auto routes = std::make_shared<http::RouteTable>();
  if (Error err = BuildRoutes(conf, std::move(probes), routes)) {
    log::Errorf("dev http server at {}: {}", address, err.text());
    return nullptr;
  }
  return std::make_unique<http::Server>(http::ServerSetup{
      .name = "dev-http",
      .host = conf.Host,
      .port = conf.Port,
      .start_line = "Starting dev http server at " + address,
      .routes = std::move(routes),
  });
}

}  // namespace quarnel::frame::endpoints
