// The metrics agent (the Prometheus section): serves the metrics at Host:Port + Path from
// the process-wide default route table, which also holds the five profiling routes from the
// start, so the agent's port serves them whatever DevServer.EnablePprof says. Any other
// path answers 404.
#pragma once

#include "frame/conf/settings.h"
#include "frame/metrics/route_table.h"

namespace quarnel::frame::metrics {

// The process-wide default route table, with the profiling routes attached.
RouteTable& DefaultRoutes();

// Does nothing when Host is empty; otherwise acts on the first call of the process only:
// turns the metrics switch on, attaches the exposition handler at Path to the default
// route table and serves that table on Host:Port from a background task, writing the info
// line "Starting prometheus agent at <Host>:<Port>" first. A failure (the path already
// taken, a busy port) is one error line; the process carries on without the agent.
void StartAgent(const PrometheusConf& conf);

}  // namespace quarnel::frame::metrics
