// The metrics agent (the Prometheus section): serves the metrics at Host:Port + Path and,
// whatever DevServer.EnablePprof says, the five profiling routes (pprof_routes.h). Any other
// path answers 404.
#pragma once

#include <memory>

#include "frame/conf/settings.h"
#include "frame/http/server.h"

namespace quarnel::frame::endpoints {

// Null when Host is empty. Otherwise turns the metrics switch on, attaches the exposition
// handler at Path beside the profiling routes and serves them on Host:Port from a
// background task, writing the info line "Starting prometheus agent at <Host>:<Port>"
// first. A failure (the path already taken, a busy port) is one error line; the process
// carries on without the agent (for a taken path the result is null).
std::unique_ptr<http::Server> StartMetricsAgent(const PrometheusConf& conf);

}  // namespace quarnel::frame::endpoints
