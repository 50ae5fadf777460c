// The RPC server: hosts every service of the process on one TCP address and puts every
// call through the frame's interceptor chains.
//
// Construction checks the settings and installs the extra interceptors; Start() listens,
// assembles the chains (outermost first: tracing, recovery, statistics, metrics, breaker,
// then the extra ones in the order they were added), runs the registration step, adds the
// health service and serves until serving fails.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "frame/conf/settings.h"
#include "frame/core/error.h"
#include "frame/core/result.h"
#include "frame/rpcserver/handler.h"
#include "frame/rpcserver/service_desc.h"

namespace grpc {
class Server;
}

namespace quarnel::frame::rpc {

class HealthService;
class ServerHooks;

// The registration step: called once during Start, before any call is served.
using RegisterFn = std::function<void(ServiceRegistrar& registrar)>;

class RpcServer : public ServiceRegistrar {
 public:
  // Builds the server; fails with the settings check ("empty redis host", "empty redis
  // key") or a failure of an interceptor or of the service setup.
  static Result<std::unique_ptr<RpcServer>> New(const RpcServerConf& conf, RegisterFn reg);
  // As New, but a failure ends the process through the log facility's fatal stop.
  static std::unique_ptr<RpcServer> MustNew(const RpcServerConf& conf, RegisterFn reg);

  ~RpcServer() override;

  void AddUnaryInterceptors(std::vector<UnaryInterceptor> links);
  void AddStreamInterceptors(std::vector<StreamInterceptor> links);
  void SetName(std::string name);

  // Listens and serves; returns only when serving has ended, with its error.
  Error Start();
  // Closes the log facility; nothing else.
  void Stop();

  // The port actually bound (useful with port 0 in tests); 0 before Start binds.
  int BoundPort() const { return bound_port_; }

  // ServiceRegistrar
  void RegisterService(ServiceDesc desc) override;
  std::vector<std::string> ServiceNames() const override;

 private:
  explicit RpcServer(const RpcServerConf& conf);
  std::vector<UnaryInterceptor> UnaryChain() const;
  std::vector<StreamInterceptor> StreamChain() const;

  // Constant after construction.
  const RpcServerConf conf_;
  RegisterFn register_;
  std::string name_;
  std::vector<UnaryInterceptor> extra_unary_;
  std::vector<StreamInterceptor> extra_stream_;
  std::shared_ptr<HealthService> health_;  // null when Health is off

  // Written by Start on the main thread.
  std::vector<ServiceDesc> services_;
  std::unique_ptr<grpc::Server> server_;
  int bound_port_ = 0;
};

// Checks the settings that construction requires.
Error CheckServerConf(const RpcServerConf& conf);

}  // namespace quarnel::frame::rpc
