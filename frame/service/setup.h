// The service setup: configures the process-wide facilities from the service-level keys,
// as the last step of the RPC server's construction. Runs once per process.
#pragma once

#include "frame/conf/settings.h"
#include "frame/core/error.h"

namespace quarnel::frame::service {

// In order: the log facility (with Log.ServiceName defaulted to Name), whose failure is
// returned at once so that nothing after it runs; the metrics agent (Prometheus); the
// tracing agent (Telemetry, with Telemetry.Name defaulted to Name); the remote report of the
// request statistics (MetricsUrl); the development server (DevServer). Only the log
// facility can fail the setup: the others report their own failures as error lines.
Error SetUp(const ServiceConf& conf);

}  // namespace quarnel::frame::service
