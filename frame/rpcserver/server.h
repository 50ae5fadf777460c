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
// The server sets up none of the process's facilities (frame/service does, from main); it
// tells the parts that follow it when it begins serving and when a drain begins
// (ServingHooks).
//
// SIGTERM while serving starts a drain (BeginDrain) that keeps callers whole, in this order:
// the server turns not ready on both health surfaces at once (its readiness probe, which the
// HTTP health route reads, and gRPC health NOT_SERVING); a publishing server withdraws its
// etcd entry; calls are still served for kDrainGrace while callers learn; then the server
// stops taking calls (GOAWAY), the calls in progress finish, and its drain steps
// (frame/core/drain.h) finish the work the process has acknowledged and report what the
// facilities hold; all of it within kDrainBound of the signal. Every other end of the
// process (a crash, SIGKILL, Ctrl+C, a failed start) leaves the entry to lapse.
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
#include "frame/core/probe.h"
#include "frame/core/result.h"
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
using RegisterFn = std::function<void(chain::ServiceRegistrar& registrar)>;

// What the server tells the parts of the process that follow it (the readiness probe set,
// the service manager, the service). Each runs on the thread that runs Start; an empty one
// is skipped.
struct ServingHooks {
  // The listener accepts calls, the registration in etcd, if any, is done, and the
  // readiness probe has just been marked ready.
  std::function<void()> serving;
  // SIGTERM has started a drain; the server has not yet stopped taking calls.
  std::function<void()> draining;
};

// How long a drain may take in all, from its start to the end of its last step.
inline constexpr std::chrono::seconds kDrainBound{10};
// How long a drain goes on serving once it has turned not ready and withdrawn the entry.
// Callers that follow etcd hear of the deleted entry within a round trip and callers that
// watch gRPC health at once, so their new calls have moved elsewhere well before this
// ends; the calls they still had under way finish in it. Long enough for a loaded machine,
// short enough to leave most of kDrainBound to the calls in progress and the queued work.
inline constexpr std::chrono::seconds kDrainGrace{2};

class RpcServer : public chain::ServiceRegistrar {
 public:
  // Builds the server named `name` (the service's Name: its request statistics carry it);
  // fails with the settings check ("empty redis host", "empty redis key") or a failure of
  // an interceptor (the credential store's check).
  static Result<std::unique_ptr<RpcServer>> New(const RpcServerConf& conf, std::string name,
                                                RegisterFn reg);

  ~RpcServer() override;

  // Construction-time settings: nothing calls these once Start has begun.
  void AddUnaryInterceptors(std::vector<chain::UnaryInterceptor> links);
  void SetChainHooks(ChainHooks hooks);
  // Hooks run in the order added.
  void AddServingHooks(ServingHooks hooks);
  // A step of the drain, run after the transport has stopped (every call has ended), in
  // the order added. The parts of the process that hold acknowledged work or reports add
  // their own.
  void AddDrainStep(DrainStep step);

  // Registers in etcd (a publishing server), listens and serves; returns only when serving
  // has ended, with its error, or with the registration's error. When serving ends the
  // readiness probe turns false and the health service NOT_SERVING, and the server stops
  // gracefully, waiting for the calls in progress. After a drain it returns no error, once
  // the drain has ended.
  Error Start();
  // Ends serving as a failing listener would, with `cause` as Start's error. The transport
  // reports no listener failure of its own, so this is the only way serving ends (tests).
  void EndServing(Error cause);
  // Ends serving for a drain, as SIGTERM does while Start serves: Start turns not ready,
  // withdraws the etcd entry, serves on for kDrainGrace, stops taking calls, waits for the
  // calls in progress, runs the process's drain steps and returns, all by kDrainBound from
  // now; calls still running at that bound are cancelled. Start writes an info line when
  // the drain begins ("Stopping rpc server at ..."), when it stops taking calls ("Refusing
  // new calls at ...") and when it ends ("Stopped rpc server at ..."). Ignored once serving
  // has ended.
  void BeginDrain();

  const std::string& ListenOn() const { return conf_.ListenOn; }
  // The port actually bound (useful with port 0 in tests); 0 before Start binds.
  int BoundPort() const { return bound_port_; }
  const std::shared_ptr<stat::RequestStats>& RequestStats() const { return stats_; }
  // The server's readiness probe, named "rpc-" followed by ListenOn: true from the moment
  // serving begins until serving ends (a drain begins, or the listener fails).
  std::shared_ptr<const frame::Probe> Probe() const { return probe_; }

  // ServiceRegistrar
  void RegisterService(chain::ServiceDesc desc) override;
  std::vector<std::string> ServiceNames() const override;

 private:
  RpcServer(const RpcServerConf& conf, std::string name);

  // Blocks until EndServing or BeginDrain; returns the cause (none for a drain).
  Error WaitUntilServingEnds();
  // The deadline of the drain that ended serving, if a drain did.
  std::optional<DrainDeadline> DrainDeadlineIfDraining();
  // Stops the transport: gracefully, and within the deadline for a drain.
  void StopTransport(const std::optional<DrainDeadline>& drain);

  // Set by construction and the construction-time setters; read-only once Start has begun.
  const RpcServerConf conf_;
  RegisterFn register_;
  std::vector<chain::UnaryInterceptor> extra_unary_;
  std::vector<chain::StreamInterceptor> extra_stream_;
  ChainHooks hooks_;
  std::vector<ServingHooks> serving_hooks_;
  DrainSteps drain_steps_;
  const std::shared_ptr<stat::RequestStats> stats_;
  const std::shared_ptr<HealthService> health_;  // null when Health is off
  const std::shared_ptr<frame::Probe> probe_;
  std::unique_ptr<discovery::Publisher> publisher_;  // null unless Etcd.Hosts and Etcd.Key

  // Written by Start on the main thread before serving begins; read-only afterwards.
  std::vector<chain::ServiceDesc> services_;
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
