#include "frame/rpcserver/server.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <thread>

#include "frame/base/listen_address.h"
#include "frame/core/termination_signal.h"
#include "frame/discovery/publisher.h"
#include "frame/interceptors/auth_interceptor.h"
#include "frame/interceptors/authenticator.h"
#include "frame/interceptors/shedding.h"
#include "frame/interceptors/timeout.h"
#include "frame/log/compact_duration.h"
#include "frame/log/log.h"
#include "frame/rpcserver/codec.h"
#include "frame/rpcserver/health.h"
#include "frame/rpcserver/library_diagnostics.h"
#include "frame/rpcserver/transport_runtime.h"
#include "frame/rpcserver/transport_service.h"

namespace quarnel::frame::rpc {
namespace {

constexpr int kMaxConnectionIdleMs = 5 * 60 * 1000;
// A revoke is one round trip; a cluster that does not take it within this bound is left to
// lapse the entry with its lease, and the drain goes on without it.
constexpr auto kWithdrawBound = std::chrono::seconds(2);
// The transport buffers a whole request before the frame sees its size: keep its own limit
// a few times the frame's, so oversized requests get the frame's answer without letting a
// client make the server buffer any amount.
constexpr int kTransportReceiveLimit = 4 * static_cast<int>(kMaxReceiveMessageSize);

// Binds `listen_on` once to report a busy or bad address in the usual words
// ("listen tcp 0.0.0.0:8080: bind: Address already in use") before the transport, whose
// own failure says nothing about the cause, tries the same.
Error CheckListenAddress(const std::string& listen_on) {
  std::string problem = ListenProblem(listen_on);
  if (problem.empty()) return {};
  return Error::Plain(std::move(problem));
}

// The address as the transport takes it: the transport needs a host, and spells every
// interface "[::]".
std::string TransportListenAddress(const std::string& listen_on) {
  if (listen_on.starts_with(':')) return "[::]" + listen_on;
  return listen_on;
}

}  // namespace

Error CheckServerConf(const RpcServerConf& conf) {
  if (conf.Auth) {
    if (conf.Redis.Host.empty()) return Error::Plain("empty redis host");
    if (conf.Redis.Key.empty()) return Error::Plain("empty redis key");
  }
  return {};
}

RpcServer::RpcServer(const RpcServerConf& conf, std::string name)
    : conf_(conf),
      // Named after the listen address first, then after the service, as a renamed server.
      stats_(std::make_shared<stat::RequestStats>(conf.ListenOn)),
      health_(conf.Health ? HealthService::New() : nullptr),
      probe_(std::make_shared<frame::Probe>()) {
  stats_->SetName(std::move(name));
  probe_->name = "rpc-" + conf.ListenOn;
}

RpcServer::~RpcServer() = default;

Result<std::unique_ptr<RpcServer>> RpcServer::New(const RpcServerConf& conf, std::string name,
                                                  RegisterFn reg) {
  if (Error err = CheckServerConf(conf)) return err;
  RouteLibraryDiagnostics();
  TuneTransportRuntime();
  std::unique_ptr<RpcServer> server(new RpcServer(conf, std::move(name)));
  server->register_ = std::move(reg);
  if (!conf.Etcd.Hosts.empty() && !conf.Etcd.Key.empty()) {
    server->publisher_ = std::make_unique<discovery::Publisher>(conf.Etcd, conf.ListenOn);
  }

  if (conf.CpuThreshold > 0) {
    server->AddUnaryInterceptors({interceptors::UnarySheddingInterceptor()});
  }
  if (conf.Timeout > 0) {
    server->AddUnaryInterceptors({interceptors::UnaryTimeoutInterceptor(
        std::chrono::milliseconds(conf.Timeout), conf.MethodTimeouts)});
  }
  // Authorisation, when Auth is on, comes last: the authenticator (its failure fails
  // construction), then its stream link and its unary link.
  if (conf.Auth) {
    auto auth = interceptors::Authenticator::New(conf.Redis, conf.StrictControl);
    if (!auth.ok()) return auth.error();
    // Authorisation is the stream chain's only extra link, so it has no public hook.
    server->extra_stream_.push_back(interceptors::StreamAuthInterceptor(auth.value()));
    server->AddUnaryInterceptors({interceptors::UnaryAuthInterceptor(auth.value())});
  }
  return server;
}

void RpcServer::AddUnaryInterceptors(std::vector<chain::UnaryInterceptor> links) {
  for (auto& l : links) extra_unary_.push_back(std::move(l));
}

void RpcServer::SetChainHooks(ChainHooks hooks) { hooks_ = std::move(hooks); }

void RpcServer::AddServingHooks(ServingHooks hooks) { serving_hooks_.push_back(std::move(hooks)); }

void RpcServer::AddDrainStep(DrainStep step) { drain_steps_.Add(std::move(step)); }

void RpcServer::RegisterService(chain::ServiceDesc desc) { services_.push_back(std::move(desc)); }

std::vector<std::string> RpcServer::ServiceNames() const {
  std::vector<std::string> names;
  for (const auto& s : services_) names.push_back(s.service_name);
  return names;
}

Error RpcServer::Start() {
  // Registration comes before anything listens; its failure is a start failure.
  if (publisher_) {
    if (Error err = publisher_->Register()) return err;
  }
  if (Error err = CheckListenAddress(conf_.ListenOn)) return err;

  if (register_) register_(*this);
  if (health_) RegisterService(health_->Desc());

  grpc::ServerBuilder builder;
  builder.AddListeningPort(TransportListenAddress(conf_.ListenOn),
                           grpc::InsecureServerCredentials(), &bound_port_);
  builder.AddChannelArgument(GRPC_ARG_MAX_CONNECTION_IDLE_MS, kMaxConnectionIdleMs);
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  // Deadlines are the frame's: calls end with "context deadline exceeded", not the
  // transport's own text.
  builder.AddChannelArgument(GRPC_ARG_ENABLE_DEADLINE_CHECKS, 0);
  builder.SetMaxReceiveMessageSize(kTransportReceiveLimit);

  auto breakers =
      hooks_.breakers ? hooks_.breakers : std::make_shared<interceptors::BreakerRegistry>();
  ChainParts parts{conf_.Middlewares, hooks_, stats_, breakers, extra_unary_, extra_stream_};
  auto unary_links = DefaultUnaryChain(parts);
  auto stream_links = DefaultStreamChain(parts);
  std::vector<std::unique_ptr<TransportService>> transports;
  std::set<std::string> known;
  size_t unary_count = 0;
  for (const auto& desc : services_) {
    known.insert(desc.service_name);
    std::vector<BoundUnary> unary;
    for (const auto& m : desc.methods) {
      chain::UnaryInfo info{"/" + desc.service_name + "/" + m.name, unary_count++};
      unary.push_back(
          {info.full_method, m.new_request, chain::ChainUnary(unary_links, info, m.call)});
    }
    std::vector<BoundStream> streams;
    for (const auto& s : desc.streams) {
      chain::StreamInfo info{"/" + desc.service_name + "/" + s.name, s.client_streams,
                             s.server_streams};
      streams.push_back({info.full_method, s.client_streams, s.server_streams,
                         chain::ChainStream(stream_links, info, s.call)});
    }
    transports.push_back(std::make_unique<TransportService>(std::move(unary), std::move(streams)));
    builder.RegisterService(transports.back().get());
  }
  UnknownCallService unknown(known);
  builder.RegisterCallbackGenericService(&unknown);

  // From here on SIGTERM drains instead of ending the process at once.
  TerminationWatch termination([this] { BeginDrain(); });
  server_ = builder.BuildAndStart();
  if (!server_) {
    return Error::Plain("listen tcp " + conf_.ListenOn + ": failed to start the gRPC server");
  }
  if (health_) health_->Resume();
  probe_->ready.store(true);
  for (const ServingHooks& hooks : serving_hooks_) {
    if (hooks.serving) hooks.serving();
  }

  Error cause = WaitUntilServingEnds();
  std::optional<DrainDeadline> drain = DrainDeadlineIfDraining();
  // Both health surfaces turn at once, the HTTP route's probe first: whoever sees the gRPC
  // health change finds the route saying the same.
  probe_->ready.store(false);
  if (health_) health_->Shutdown();
  std::vector<std::string> left;
  if (drain) {
    for (const ServingHooks& hooks : serving_hooks_) {
      if (hooks.draining) hooks.draining();
    }
    log::Infof("Stopping rpc server at {}: finishing calls in progress and queued work, at most {}",
               conf_.ListenOn, log::CompactDuration(kDrainBound));
    if (publisher_) {
      if (publisher_->Withdraw(
              std::min(*drain, std::chrono::steady_clock::now() + kWithdrawBound))) {
        left.push_back("the etcd entry was left to lapse with its lease");
      }
    }
    // Calls are still served while the callers learn; then new ones are refused.
    std::this_thread::sleep_until(std::min(*drain, std::chrono::steady_clock::now() + kDrainGrace));
    log::Infof("Refusing new calls at {} after a grace of {}", conf_.ListenOn,
               log::CompactDuration(kDrainGrace));
  }
  if (health_) health_->EndWatches();
  StopTransport(drain);
  if (drain) {
    if (std::chrono::steady_clock::now() >= *drain) {
      left.push_back("calls still in progress were cancelled");
    }
    for (std::string& step_left : drain_steps_.Run(*drain)) {
      left.push_back(std::move(step_left));
    }
    const auto now = std::chrono::steady_clock::now();
    auto took = now - (*drain - kDrainBound);
    if (left.empty()) {
      log::Infof("Stopped rpc server at {} in {}", conf_.ListenOn, log::CompactDuration(took));
    } else if (now >= *drain) {
      log::Infof("Stopped rpc server at {} at the bound of {}, left undone: {}", conf_.ListenOn,
                 log::CompactDuration(kDrainBound), fmt::join(left, "; "));
    } else {  // a step that failed rather than ran out of time
      log::Infof("Stopped rpc server at {} in {}, left undone: {}", conf_.ListenOn,
                 log::CompactDuration(took), fmt::join(left, "; "));
    }
  }
  return cause;
}

void RpcServer::StopTransport(const std::optional<DrainDeadline>& drain) {
  if (drain) {
    // Graceful up to the deadline, then the calls still running are cancelled.
    auto wall_deadline = std::chrono::system_clock::now() +
                         std::chrono::duration_cast<std::chrono::system_clock::duration>(
                             *drain - std::chrono::steady_clock::now());
    server_->Shutdown(wall_deadline);
  } else {
    server_->Shutdown();  // graceful: no new calls, the running ones are waited for
  }
  server_->Wait();
  server_.reset();
}

Error RpcServer::WaitUntilServingEnds() {
  MutexLock lock(end_mu_);
  lock.Wait(end_cv_,
            [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(end_mu_) { return serving_end_.has_value(); });
  return *serving_end_;
}

void RpcServer::EndServing(Error cause) {
  {
    MutexLock lock(end_mu_);
    if (serving_end_) return;
    serving_end_ = std::move(cause);
  }
  end_cv_.notify_all();
}

void RpcServer::BeginDrain() {
  {
    MutexLock lock(end_mu_);
    if (serving_end_) return;
    drain_deadline_ = std::chrono::steady_clock::now() + kDrainBound;
    serving_end_ = Error();
  }
  end_cv_.notify_all();
}

std::optional<DrainDeadline> RpcServer::DrainDeadlineIfDraining() {
  MutexLock lock(end_mu_);
  return drain_deadline_;
}

}  // namespace quarnel::frame::rpc
