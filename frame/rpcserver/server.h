// The RPC server: hosts every service of the process on one TCP address and puts every
// call through the frame's interceptor chains.
//
// Construction checks the settings, creates the request statistics collector, the health
// service and the readiness probe, and installs the extra interceptors (shedding when
// CpuThreshold is above 0, timeout when Timeout is above 0, authorisation when Auth is on).
// With Etcd.Hosts and Etcd.Key set it is a publishing server, whose Start() first registers
// the server in etcd (frame/discovery/publisher.h). Start() then listens, assembles the
// chains from the Middlewares switches (default_chain.h), runs the registration step, adds
// the health service and serves until serving ends.
//
// SIGTERM while serving starts a drain (BeginDrain): the server stops taking calls, the
// calls in progress finish, then the process's drain steps (frame/core/drain.h) finish the
// work the process has acknowledged; all of it within kDrainBound of the signal.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "frame/base/mutex.h"
#include "frame/chain/handler.h"
#include "frame/chain/service_desc.h"
#include "frame/conf/settings.h"
#include "frame/core/drain.h"
#include "frame/core/error.h"
#include "frame/core/result.h"
#include "frame/metrics/probe_set.h"
#include "frame/rpcserver/default_chain.h"
#include "frame/stat/request_stats.h"

namespace grpc {
class Server;
}

namespace quarnel::frame::discovery {
class Publisher;
}

namespace quarnel::frame::rpc {

class HealthService;

// The registration step: called once during Start, before any call is served.
using RegisterFn = std::function<void(ServiceRegistrar& registrar)>;

// The server's readiness probe: a named flag, false until serving begins and never false
// again. Its name is "rpc-" followed by ListenOn. Marked ready and added to the process's
// readiness probe set just before serving begins.
using ReadinessProbe = metrics::Probe;

// Moments of serving that the process reports beyond the server (to its service manager).
// Each runs on the thread that runs Start; an empty one is skipped.
struct ServingObserver {
  // The listener accepts calls and the registration in etcd, if any, is done.
  std::function<void()> serving;
  // A drain has begun; the server has not yet stopped taking calls.
  std::function<void()> draining;
};

// How long a drain may take in all, from its start to the end of its last step.
inline constexpr std::chrono::seconds kDrainBound{10};

class RpcServer : public ServiceRegistrar {
 public:
  // Builds the server; fails with the settings check ("empty redis host", "empty redis
  // key") or a failure of an interceptor or of the service setup.
  static Result<std::unique_ptr<RpcServer>> New(const RpcServerConf& conf, RegisterFn reg);
  // As New, but a failure ends the process through the log facility's fatal stop.
  static std::unique_ptr<RpcServer> MustNew(const RpcServerConf& conf, RegisterFn reg);

  ~RpcServer() override;

  // Construction-time settings: nothing calls these once Start has begun.
  void AddUnaryInterceptors(std::vector<UnaryInterceptor> links);
  // Also renames the request statistics collector.
  void SetName(std::string name);
  void SetChainHooks(ChainHooks hooks);
  void SetServingObserver(ServingObserver observer);

  // Registers in etcd (a publishing server), listens and serves; returns only when serving
  // has ended, with its error, or with the registration's error. When serving
  // ends the health service turns NOT_SERVING and the server stops gracefully, waiting for
  // the calls in progress. After a drain it returns no error, once the drain has ended.
  Error Start();
  // Ends serving as a failing listener would, with `cause` as Start's error. The transport
  // reports no listener failure of its own, so this is the only way serving ends (tests).
  void EndServing(Error cause);
  // Ends serving for a drain, as SIGTERM does while Start serves: Start stops taking calls,
  // waits for the calls in progress, runs the process's drain steps and returns, all by
  // kDrainBound from now; calls still running at that bound are cancelled. Start writes one
  // info line when the drain begins and one when it ends. Ignored once serving has ended.
  void BeginDrain();
  // Closes the log facility; nothing else.
  void Stop();

  // The port actually bound (useful with port 0 in tests); 0 before Start binds.
  int BoundPort() const { return bound_port_; }
  const std::shared_ptr<stat::RequestStats>& RequestStats() const { return stats_; }
  std::shared_ptr<const ReadinessProbe> Probe() const { return probe_; }

  // ServiceRegistrar
  void RegisterService(ServiceDesc desc) override;
  std::vector<std::string> ServiceNames() const override;

 private:
  explicit RpcServer(const RpcServerConf& conf);

  // Blocks until EndServing or BeginDrain; returns the cause (none for a drain).
  Error WaitUntilServingEnds();
  // The deadline of the drain that ended serving, if a drain did.
  std::optional<DrainDeadline> DrainDeadlineIfDraining();
  // Stops the transport: gracefully, and within the deadline for a drain.
  void StopTransport(const std::optional<DrainDeadline>& drain);

  // Constant after construction.
  const RpcServerConf conf_;
  RegisterFn register_;
  std::string name_;
  std::vector<UnaryInterceptor> extra_unary_;
  std::vector<StreamInterceptor> extra_stream_;
  ChainHooks hooks_;
  ServingObserver observer_;
  const std::shared_ptr<stat::RequestStats> stats_;
  const std::shared_ptr<HealthService> health_;  // null when Health is off
  const std::shared_ptr<ReadinessProbe> probe_;
  std::unique_ptr<discovery::Publisher> publisher_;  // null unless Etcd.Hosts and Etcd.Key

  // Written by Start on the main thread before serving begins; read-only afterwards.
  std::vector<ServiceDesc> services_;
  std::unique_ptr<grpc::Server> server_;
  int bound_port_ = 0;

  Mutex end_mu_;
  std::condition_variable end_cv_;
  std::optional<Error> serving_end_ ABSL_GUARDED_BY(end_mu_);
  std::optional<DrainDeadline> drain_deadline_ ABSL_GUARDED_BY(end_mu_);
};

// Checks the settings that construction requires.
Error CheckServerConf(const RpcServerConf& conf);

}  // namespace quarnel::frame::rpc
