// quarnel: the TV catalogue and device register service.
//
// The start sequence reads top to bottom: parse the command line, load the configuration,
// build the service context, build the server, print the banner, serve.
#include <cstdio>
#include <string>
#include <vector>

#include "frame/core/clock.h"
#include "frame/rpcserver/server.h"
#include "frame/stat/usage_report.h"
#include "internal/config/config.h"
#include "internal/svc/service_context.h"
#include "pb/quarnel_server.h"
#include "quarnel/flags.h"
#include "quarnel/startup.h"

using namespace quarnel;

int main(int argc, char** argv) {
  frame::stat::StartUsageReport();

  CommandLine cl = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  ExitOnCommandLineOutcome(cl, argv[0]);

  config::Config conf = LoadConfigOrExit(cl.config_path);

  std::shared_ptr<svc::ServiceContext> svcCtx = svc::NewServiceContext(conf);

  auto server = frame::rpc::RpcServer::MustNew(
      conf.Server, [&](frame::rpc::ServiceRegistrar& r) { RegisterServices(r, conf, svcCtx); });
  server->SetServingObserver(ServiceManagerObserver(conf.Server.ListenOn));

  std::printf("Starting rpc server at %s...\n", conf.Server.ListenOn.c_str());
  std::fflush(stdout);
  ServeOrExit(*server);
}
