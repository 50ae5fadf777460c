#include "frame/service/facilities.h"

#include "frame/endpoints/dev_server.h"
#include "frame/endpoints/metrics_agent.h"
#include "frame/log/log.h"
#include "frame/service/service_manager.h"
#include "frame/stat/remote_report.h"
#include "frame/stat/usage_report.h"
#include "frame/trace/agent.h"

namespace quarnel::frame::service {
namespace {

// A notification that fails is an error line and changes nothing else: a manager left
// waiting for readiness times the start out by itself.
void LogIfFailed(const Error& err) {
  if (err) log::Error(err.text());
}

}  // namespace

Facilities::Facilities() : probes_(std::make_shared<endpoints::ProbeSet>()) {
  stat::StartUsageReport();
}

Facilities::~Facilities() = default;

Error Facilities::SetUp(const ServiceConf& conf, rpc::RpcServer& server) {
  if (set_up_) return {};
  set_up_ = true;

  LogConf log_conf = conf.Log;
  if (log_conf.ServiceName.empty()) log_conf.ServiceName = conf.Name;
  if (Error err = log::SetUp(log_conf)) return err;

  metrics_agent_ = endpoints::StartMetricsAgent(conf.Prometheus);

  TelemetryConf telemetry = conf.Telemetry;
  if (telemetry.Name.empty()) telemetry.Name = conf.Name;
  trace::StartAgent(telemetry);

  if (!conf.MetricsUrl.empty()) stat::InstallRemoteReport(conf.MetricsUrl);

  dev_server_ = endpoints::StartDevServer(conf.DevServer, probes_);

  // What the facilities hold for a drain, once every call has ended: the request statistics
  // of the partial minute (stat line and remote report), then the spans still queued. They
  // come after the steps added before them (the service's queued work): acknowledged work
  // first, figures after.
  server.AddDrainStep([stats = server.RequestStats()](DrainDeadline deadline) {
    return stats->ReportLast(deadline);
  });
  server.AddDrainStep([](DrainDeadline deadline) -> std::string {
    if (trace::FlushSpans(deadline)) return "";
    return "spans still queued were not all exported";
  });

  server.AddServingHooks({
      .serving =
          [probes = probes_, probe = server.Probe(), listen_on = server.ListenOn()] {
            // Added when it is already ready: the health route answers from the moment the
            // development server listens, before the RPC port opens too.
            probes->Add(probe);
            // The service manager counts the start as done from here on, never earlier.
            LogIfFailed(NotifyReady("Serving at " + listen_on));
          },
      .draining =
          [] {
            LogIfFailed(NotifyStopping("Draining: finishing calls in progress and queued work"));
          },
  });
  return {};
}

void Facilities::ServingFailed(const Error& err) {
  LogIfFailed(NotifyStatus("Failed: " + err.text()));
}

void Facilities::CloseLog() { (void)log::Close(); }

}  // namespace quarnel::frame::service
