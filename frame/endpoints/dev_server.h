// The development server (the DevServer section): a route table of its own on Host:Port
// (an empty Host: every interface, IPv6 and IPv4), with, in this order,
//   "/"                  the route list, also the answer for every path no other route takes
//   HealthPath           HealthResponse verbatim while the readiness probe set is ready,
//                        otherwise 503 with the fixed text "Service Unavailable" (a checker
//                        that matches the healthy text must not read a draining instance
//                        as healthy, whatever HealthResponse says)
//   MetricsPath          the metrics (EnableMetrics; attaching it turns the switch on)
//   the profiling routes (EnablePprof), as pprof_routes.h lists them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "frame/conf/settings.h"
#include "frame/endpoints/probe_set.h"
#include "frame/http/server.h"

namespace quarnel::frame::endpoints {

// Null unless Enabled. Otherwise builds the route table, with the health route reading
// `probes`, and serves it from a background task, writing the info line "Starting dev http
// server at <Host>:<Port>" first. A failure (two routes on one path, a busy port) is one
// error line; the process carries on without the server (for a route failure the result is
// null).
std::unique_ptr<http::Server> StartDevServer(const DevServerConf& conf,
                                             std::shared_ptr<const ProbeSet> probes);

// The route list's body: the patterns as a JSON array of strings, with <, > and & written
// as \u003c, \u003e and \u0026, and a line break.
std::string RouteListJson(const std::vector<std::string>& patterns);

}  // namespace quarnel::frame::endpoints
