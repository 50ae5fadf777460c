#include "frame/service/setup.h"

#include "frame/log/log.h"

namespace quarnel::frame::service {

Error SetUp(const ServiceConf& conf) {
  // The defaulting applies to what the facility receives; the loaded configuration keeps
  // the values as written.
  LogConf log_conf = conf.Log;
  if (log_conf.ServiceName.empty()) log_conf.ServiceName = conf.Name;
  return log::SetUp(log_conf);
}

}  // namespace quarnel::frame::service
