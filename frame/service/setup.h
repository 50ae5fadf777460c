// The service setup: configures the process-wide facilities from the service-level keys,
// as the last step of the RPC server's construction. Runs once per process.
#pragma once

#include "frame/conf/settings.h"
#include "frame/core/error.h"

namespace quarnel::frame::service {

// Log facility first: with Log.ServiceName defaulted to Name, the facility is configured
// from the Log group; its failure is returned at once and nothing after it runs. Then the
// tracing agent from the Telemetry group, with Telemetry.Name defaulted to Name (its
// failures are error lines, never the setup's).
Error SetUp(const ServiceConf& conf);

}  // namespace quarnel::frame::service
