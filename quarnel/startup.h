// The steps of the start sequence and the ways a failed start ends the process.
#pragma once

#include <memory>
#include <string>

#include "frame/conf/settings.h"
#include "frame/rpcserver/server.h"
#include "frame/service/facilities.h"
#include "internal/config/config.h"
#include "internal/svc/service_context.h"
#include "quarnel/flags.h"

namespace quarnel {

// Help: usage on standard error, status 0. A bad command line: the problem and the usage
// on standard error, status 2. Otherwise returns.
void ExitOnCommandLineOutcome(const CommandLine& cl, const std::string& program);

// Loads the configuration, or ends the process with status 1 after the dated line
// "error: config file <path>, <reason>" on standard error.
config::Config LoadConfigOrExit(const std::string& path);

// The RPC server over `service`: named after Name, with the registration step
// (RegisterServices), the service told when a drain begins (UpdateTv then stores before it
// answers) and the service's drain step (the acknowledged UpdateTv work lands).
// A construction failure (the settings, the credential store) ends the process with
// status 1 through the log facility's fatal stop, which still writes to the console.
std::unique_ptr<frame::rpc::RpcServer> BuildServerOrExit(
    const config::Config& conf, const std::shared_ptr<svc::ServiceContext>& service);

// Sets the facilities up from the service-level keys and ties the server to them. A failure
// of the log facility ends the process with status 1 through the fatal stop.
void SetUpFacilitiesOrExit(frame::service::Facilities& facilities, const frame::ServiceConf& conf,
                           frame::rpc::RpcServer& server);

// The registration step: binds pb.QuarnelCenter to its implementation over `service` and,
// in the modes "dev" and "test", adds reflection.
void RegisterServices(frame::chain::ServiceRegistrar& registrar, const std::string& mode,
                      std::shared_ptr<svc::ServiceContext> service);

// The reflection services, v1alpha then v1, in the modes "dev" and "test" only.
void RegisterReflection(frame::chain::ServiceRegistrar& registrar, const std::string& mode);

// "Starting rpc server at <ListenOn>..." on standard output, with the address as configured
// (a wildcard address is shown unresolved). Written before anything binds.
void PrintBanner(const std::string& listen_on);

// Serves until serving ends. After the drain that SIGTERM starts: closes the log and ends
// the process by SIGTERM. After a failure: writes the error as an error line, tells the
// service manager, closes the log and ends the process with status 2 after an abnormal-end
// report on standard error.
[[noreturn]] void ServeOrExit(frame::rpc::RpcServer& server,
                              frame::service::Facilities& facilities);

}  // namespace quarnel
