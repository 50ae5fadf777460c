/*
 * Takes the process from a parsed command line to the end of serving. Each step that can fail ends
 * the process itself, so a caller that gets control back can go on without checking. Command-line
 * and configuration failures are written straight to standard error, while building the server and
 * setting up the facilities report through the log's fatal stop. One ServiceContext is shared by
 * the RPC handlers and the server's drain callbacks.
 */
#include "quarnel/startup.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "frame/base/local_time.h"
#include "frame/core/abnormal_end.h"
#include "frame/core/clock.h"
#include "frame/core/termination_signal.h"
#include "frame/log/log.h"
#include "frame/rpcserver/reflection.h"
#include "internal/server/quarnel_center_server.h"
#include "pb/quarnel_server.h"

namespace quarnel {

void ExitOnCommandLineOutcome(const CommandLine& cl, const std::string& program) {
  switch (cl.outcome) {
    case CommandLine::Outcome::kRun:
      return;
    case CommandLine::Outcome::kHelp:
      std::fputs(UsageText(program).c_str(), stderr);
      std::exit(0);
    case CommandLine::Outcome::kError:
      std::fprintf(stderr, "%s\n%s", cl.problem.c_str(), UsageText(program).c_str());
      std::exit(2);
  }
}

config::Config LoadConfigOrExit(const std::string& path) {
  auto loaded = config::Load(path);
  if (!loaded.ok()) {
    std::fprintf(stderr, "%s error: config file %s, %s\n",
                 frame::DateTimeText(frame::Now()).c_str(), path.c_str(),
                 loaded.error().text().c_str());
    std::exit(1);
  }
  return std::move(loaded).value();
}

std::unique_ptr<frame::rpc::RpcServer> BuildServerOrExit(
    const config::Config& conf, const std::shared_ptr<svc::ServiceContext>& service) {
  // The callback copies the mode and shares ownership of the service, so it does not depend on the
  // caller's references. The same holds for the two drain callbacks below.
  auto built = frame::rpc::RpcServer::New(
      conf.Server, conf.Service.Name,
      [mode = conf.Service.Mode, service](frame::chain::ServiceRegistrar& r) {
        RegisterServices(r, mode, service);
      });
  if (!built.ok()) frame::log::FatalStop(built.error());
  // Taking the value relies on FatalStop not returning, since a failed result holds no server.
  std::unique_ptr<frame::rpc::RpcServer> server = std::move(built).value();
  server->AddServingHooks({.draining = [service] { service->draining.store(true); }});
  server->AddDrainStep(
      [service](frame::DrainDeadline deadline) { return service->FinishQueuedWork(deadline); });
  return server;
}

void SetUpFacilitiesOrExit(frame::service::Facilities& facilities, const frame::ServiceConf& conf,
                           frame::rpc::RpcServer& server) {
  if (frame::Error err = facilities.SetUp(conf, server)) frame::log::FatalStop(err);
}

void RegisterServices(frame::chain::ServiceRegistrar& registrar, const std::string& mode,
                      std::shared_ptr<svc::ServiceContext> service) {
  registrar.RegisterService(
      pb::QuarnelCenterServiceDesc(server::NewQuarnelCenterServer(std::move(service))));
  RegisterReflection(registrar, mode);
}

void RegisterReflection(frame::chain::ServiceRegistrar& registrar, const std::string& mode) {
  // The comparison is exact: "Dev" is not a development mode.
  if (mode == "dev" || mode == "test") {
    registrar.RegisterService(frame::rpc::ReflectionV1AlphaServiceDesc(registrar));
    registrar.RegisterService(frame::rpc::ReflectionV1ServiceDesc(registrar));
  }
}

void PrintBanner(const std::string& listen_on) {
  std::printf("Starting rpc server at %s...\n", listen_on.c_str());
  // Standard output is usually fully buffered when it is not a terminal. Without the flush the
  // banner could stay unseen while serving, and be lost when a signal ends the process.
  std::fflush(stdout);
}

void ServeOrExit(frame::rpc::RpcServer& server, frame::service::Facilities& facilities) {
  frame::Error err = server.Start();
  if (!err) {  // a drain after SIGTERM has ended serving
    facilities.CloseLog();
    frame::EndByTerminationSignal();
  }
  // The error is logged and passed to the facilities before CloseLog, and AbnormalEnd comes last
  // because nothing after it would run.
  frame::log::Error(err.text());
  facilities.ServingFailed(err);
  facilities.CloseLog();
  frame::AbnormalEnd(err);
}

}  // namespace quarnel
