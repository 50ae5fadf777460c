#include "frame/service/setup.h"

#include "frame/log/log.h"
#include "frame/stat/remote_report.h"

namespace quarnel::frame::service {

Error SetUp(const ServiceConf& conf) {
  // The defaulting applies to what the facility receives; the loaded configuration keeps
  // the values as written.
  LogConf log_conf = conf.Log;
  if (log_conf.ServiceName.empty()) log_conf.ServiceName = conf.Name;
  if (Error err = log::SetUp(log_conf)) return err;

  // Remote report of the request statistics.
  if (!conf.MetricsUrl.empty()) stat::InstallRemoteReport(conf.MetricsUrl);

  return {};
}

}  // namespace quarnel::frame::service
