#include "frame/service/setup.h"

#include "frame/log/log.h"
#include "frame/metrics/dev_server.h"
#include "frame/metrics/metrics_agent.h"
#include "frame/stat/remote_report.h"
#include "frame/trace/agent.h"

namespace quarnel::frame::service {

Error SetUp(const ServiceConf& conf) {
  // The defaulting applies to what the facilities receive; the loaded configuration keeps
  // the values as written.

  // 1. Log facility.
  LogConf log_conf = conf.Log;
  if (log_conf.ServiceName.empty()) log_conf.ServiceName = conf.Name;
  if (Error err = log::SetUp(log_conf)) return err;

  // 2. Metrics agent: nothing without Prometheus.Host; its failures are its own error lines.
  metrics::StartAgent(conf.Prometheus);

  // 3. Tracing agent, with Telemetry.Name defaulted to Name.
  TelemetryConf telemetry = conf.Telemetry;
  if (telemetry.Name.empty()) telemetry.Name = conf.Name;
  trace::StartAgent(telemetry);

  // 4. Remote report of the request statistics (MetricsUrl).
  if (!conf.MetricsUrl.empty()) stat::InstallRemoteReport(conf.MetricsUrl);

  // 5. Development server, last: nothing unless DevServer.Enabled.
  metrics::StartDevServer(conf.DevServer);
  return {};
}

}  // namespace quarnel::frame::service
