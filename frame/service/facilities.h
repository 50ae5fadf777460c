// The process's facilities: what a service process runs beside serving calls, owned by
// `main` for the life of the process and set up once, in a fixed order.
//
// Construction starts the usage report (the CPU figure and the memory line every minute),
// first thing in the process. SetUp then configures the others from the service-level
// keys, in this order: the log facility (Log, with Log.ServiceName defaulted to Name), the
// metrics agent (Prometheus), the tracing agent (Telemetry, with Telemetry.Name defaulted to
// Name), the remote report of the request statistics (MetricsUrl) and the development
// server (DevServer). The defaulting applies to what the facilities receive; the loaded
// configuration keeps the values as written.
//
// For the drain that SIGTERM starts, the facilities give the server two steps, run after
// every call has ended: the last, partial minute of the request statistics is reported
// (stat line and remote report) and the spans still queued are exported.
//
// The service manager that started the process (systemd, when NOTIFY_SOCKET is set:
// service_manager.h) hears from the facilities too: READY=1 with "Serving at <ListenOn>"
// once the server serves, STOPPING=1 when a drain begins, and the failure that ended
// serving.
//
// `main` builds the RPC server before it sets the facilities up, so that a failed
// construction (the settings, the credential store) is reported on the console, before the
// log facility takes its configuration.
//
// What stays process-wide instead of a member here, because every call's path reaches it
// without a handle: the log facility's settings and sinks (frame/log), the metric registry
// and switch (frame/metrics), the timer queue and the clock (frame/core), the tracer
// provider and propagator (the tracing API's globals, frame/trace) and the remote report's
// address (frame/stat).
#pragma once

#include <memory>

#include "frame/conf/settings.h"
#include "frame/core/error.h"
#include "frame/endpoints/probe_set.h"
#include "frame/http/server.h"
#include "frame/rpcserver/server.h"

namespace quarnel::frame::service {

class Facilities {
 public:
  // Starts the usage report.
  Facilities();
  // Stops the HTTP servers. A process that ends by itself never gets here: it closes the
  // log and exits, leaving every background task running to the end.
  ~Facilities();
  Facilities(const Facilities&) = delete;
  Facilities& operator=(const Facilities&) = delete;

  // Sets up the log facility, the metrics agent, the tracing agent, the remote report and
  // the development server, in that order, and ties `server` to them: its readiness probe
  // joins the probe set, ready, as it begins serving. Acts on the first call only. Only the
  // log facility can fail: its error is returned at once and nothing after it runs. The
  // others write their own failures as error lines and the process carries on without
  // them. From then on the service manager hears when the server serves and when a drain
  // begins, and a drain ends with the statistics reported and the spans exported.
  Error SetUp(const ServiceConf& conf, rpc::RpcServer& server);

  // Tells the service manager the failure that ended serving.
  void ServingFailed(const Error& err);

  // The readiness probe set behind the development server's health route.
  endpoints::ProbeSet& Probes() { return *probes_; }

  // Closes the log facility, flushing what its files hold: the last action of a process
  // that ends by itself.
  void CloseLog();

 private:
  bool set_up_ = false;
  const std::shared_ptr<endpoints::ProbeSet> probes_;
  std::unique_ptr<http::Server> metrics_agent_;  // null without Prometheus.Host
  std::unique_ptr<http::Server> dev_server_;     // null unless DevServer.Enabled
};

}  // namespace quarnel::frame::service
