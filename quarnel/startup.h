// The steps of the start sequence and the ways a failed start ends the process.
#pragma once

#include <memory>
#include <string>

#include "frame/rpcserver/server.h"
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

// The registration step: binds pb.QuarnelCenter to its implementation over `svcCtx` and,
// in the modes "dev" and "test", adds reflection.
void RegisterServices(frame::rpc::ServiceRegistrar& registrar, const config::Config& conf,
                      std::shared_ptr<svc::ServiceContext> svcCtx);

// The reflection services, v1alpha then v1, in the modes "dev" and "test" only.
void RegisterReflection(frame::rpc::ServiceRegistrar& registrar, const std::string& mode);

// Tells the service manager (systemd) that the process is ready once it serves, and that it
// is stopping once a drain begins, with a status naming `listen_on`.
frame::rpc::ServingObserver ServiceManagerObserver(const std::string& listen_on);

// Serves until serving ends. After the drain that SIGTERM starts: closes the log and ends
// the process by SIGTERM. After a failure: writes the error as an error line, closes the
// log and ends the process with status 2 after an abnormal-end report on standard error;
// the failure is also the status the service manager shows.
[[noreturn]] void ServeOrExit(frame::rpc::RpcServer& server);

}  // namespace quarnel
