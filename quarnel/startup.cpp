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
#include "frame/service/service_manager.h"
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

void RegisterServices(frame::rpc::ServiceRegistrar& registrar, const config::Config& conf,
                      std::shared_ptr<svc::ServiceContext> svcCtx) {
  registrar.RegisterService(
      pb::QuarnelCenterServiceDesc(server::NewQuarnelCenterServer(std::move(svcCtx))));
  RegisterReflection(registrar, conf.Server.Service.Mode);
}

void RegisterReflection(frame::rpc::ServiceRegistrar& registrar, const std::string& mode) {
  // The comparison is exact: "Dev" is not a development mode.
  if (mode == "dev" || mode == "test") {
    registrar.RegisterService(frame::rpc::ReflectionV1AlphaServiceDesc(registrar));
    registrar.RegisterService(frame::rpc::ReflectionV1ServiceDesc(registrar));
  }
}

namespace {

// A notification that fails is written as an error line and changes nothing else: a manager
// left waiting for readiness times the start out by itself.
void LogIfFailed(const frame::Error& err) {
  if (err) frame::log::Error(err.text());
}

}  // namespace

frame::rpc::ServingObserver ServiceManagerObserver(const std::string& listen_on) {
  return {
      .serving =
          [listen_on] { LogIfFailed(frame::service::NotifyReady("Serving at " + listen_on)); },
      .draining =
          [] {
            LogIfFailed(frame::service::NotifyStopping(
                "Draining: finishing calls in progress and queued work"));
          },
  };
}

void ServeOrExit(frame::rpc::RpcServer& server) {
  frame::Error err = server.Start();
  if (!err) {  // a drain after SIGTERM has ended serving
    server.Stop();
    frame::EndByTerminationSignal();
  }
  frame::log::Error(err.text());
  (void)frame::service::NotifyStatus("Failed: " + err.text());
  server.Stop();
  frame::AbnormalEnd(err);
}

}  // namespace quarnel
