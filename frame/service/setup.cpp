#include "frame/service/setup.h"

#include "frame/log/log.h"
#include "frame/trace/agent.h"

namespace quarnel::frame::service {

Error SetUp(const ServiceConf& conf) {
  // The defaulting applies to what the facilities receive; the loaded configuration keeps
  // the values as written.

  // 1. Log facility.
  LogConf log_conf = conf.Log;
  if (log_conf.ServiceName.empty()) log_conf.ServiceName = conf.Name;
  if (Error err = log::SetUp(log_conf)) return err;

  // 2. Metrics agent (the metrics facility's step).

  // 3. Tracing agent, with Telemetry.Name defaulted to Name.
  TelemetryConf telemetry = conf.Telemetry;
  if (telemetry.Name.empty()) telemetry.Name = conf.Name;
  trace::StartAgent(telemetry);

  // 4. Remote report of the request statistics (the statistics facility's step).

  // 5. Development server (the metrics facility's step).

  return {};
}

}  // namespace quarnel::frame::service
