// quarnel: the TV catalogue and device register service.
//
// The start sequence reads top to bottom: the process's facilities (the usage report runs
// from the first moment), the command line, the configuration, the service context, the
// server, the facilities set up from the configuration, the banner, serving.
#include <memory>
#include <string>
#include <vector>

#include "frame/service/facilities.h"
#include "internal/config/config.h"
#include "internal/svc/service_context.h"
#include "quarnel/flags.h"
#include "quarnel/startup.h"

using namespace quarnel;

int main(int argc, char** argv) {
  frame::service::Facilities facilities;

  CommandLine cl = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  ExitOnCommandLineOutcome(cl, argv[0]);

  config::Config conf = LoadConfigOrExit(cl.config_path);

  std::shared_ptr<svc::ServiceContext> service = svc::NewServiceContext(conf);

  std::unique_ptr<frame::rpc::RpcServer> server = BuildServerOrExit(conf, service);
  SetUpFacilitiesOrExit(facilities, conf.Service, *server);

  PrintBanner(conf.Server.ListenOn);
  ServeOrExit(*server, facilities);
}
