#include "frame/service/setup.h"

#include "frame/log/log.h"
#include "frame/metrics/dev_server.h"
#include "frame/metrics/metrics_agent.h"
#include "frame/stat/remote_report.h"

namespace quarnel::frame::service {

Error SetUp(const ServiceConf& conf) {
  // 1. Log facility. The defaulting applies to what the facility receives; the loaded
  // configuration keeps the values as written.
  LogConf log_conf = conf.Log;
  if (log_conf.ServiceName.empty()) log_conf.ServiceName = conf.Name;
  if (Error err = log::SetUp(log_conf)) return err;

  // 2. Metrics agent: nothing without Prometheus.Host; its failures are its own error lines.
  metrics::StartAgent(conf.Prometheus);

  // 3. Tracing agent (Telemetry).

  // 4. Remote report of the request statistics (MetricsUrl).
  if (!conf.MetricsUrl.empty()) stat::InstallRemoteReport(conf.MetricsUrl);

  // 5. Development server, last: nothing unless DevServer.Enabled.
  metrics::StartDevServer(conf.DevServer);
  return {};
}

}  // namespace quarnel::frame::service
