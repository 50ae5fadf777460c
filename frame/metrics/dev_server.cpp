#include "frame/metrics/dev_server.h"

#include <fmt/format.h>

#include <atomic>
#include <memory>

#include "frame/log/encoder.h"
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
    log::AppendJsonString(json, patterns[i]);
  }
  json.push_back(']');
  // These three can only occur inside the strings: written escaped, the list is safe to
  // embed in HTML.
  std::string out;
  out.reserve(json.size() + 1);
  for (char c : std::string_view(json.data(), json.size())) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out.push_back(c);
    }
  }
  out.push_back('\n');
  return out;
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
