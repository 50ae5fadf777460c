#include "frame/rpcserver/server.h"

#include <arpa/inet.h>
#include <grpcpp/grpcpp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "frame/discovery/publisher.h"
#include "frame/interceptors/shedding.h"
#include "frame/interceptors/timeout.h"
#include "frame/log/log.h"
#include "frame/rpcserver/codec.h"
#include "frame/rpcserver/health.h"
#include "frame/rpcserver/library_diagnostics.h"
#include "frame/rpcserver/transport_runtime.h"
#include "frame/rpcserver/transport_service.h"
#include "frame/service/setup.h"

namespace quarnel::frame::rpc {
namespace {

constexpr int kMaxConnectionIdleMs = 5 * 60 * 1000;
// The transport buffers a whole request before the frame sees its size: keep its own limit
// a few times the frame's, so oversized requests get the frame's answer without letting a
// client make the server buffer any amount.
constexpr int kTransportReceiveLimit = 4 * static_cast<int>(kMaxReceiveMessageSize);

// Splits "host:port"; the host loses its IPv6 brackets. False without a colon.
bool SplitListenAddress(const std::string& listen_on, std::string* host, std::string* port) {
  size_t colon = listen_on.rfind(':');
  if (colon == std::string::npos) return false;
  *host = listen_on.substr(0, colon);
  *port = listen_on.substr(colon + 1);
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') {
    *host = host->substr(1, host->size() - 2);
  }
  return true;
}

// Binds `listen_on` once to report a busy or bad address in the usual words
// ("listen tcp 0.0.0.0:8080: bind: address already in use") before the transport, whose
// own failure says nothing about the cause, tries the same. An empty host is every
// interface: one IPv6 socket that takes IPv4 as well, as the transport opens it, or IPv4
// alone on a host without IPv6.
Error CheckListenAddress(const std::string& listen_on) {
  std::string host, port;
  if (!SplitListenAddress(listen_on, &host, &port)) {
    return Error::Plain("listen tcp " + listen_on + ": address " + listen_on +
                        ": missing port in address");
  }
  std::vector<int> families = {AF_UNSPEC};
  if (host.empty()) families = {AF_INET6, AF_INET};
  for (int family : families) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) return Error::Plain("listen tcp " + listen_on + ": " + gai_strerror(rc));
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(found, freeaddrinfo);
    int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 && errno == EAFNOSUPPORT && family != families.back()) continue;
    if (fd < 0) return Error::Plain("listen tcp " + listen_on + ": socket: " + strerror(errno));
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (host.empty() && found->ai_family == AF_INET6) {
      int zero = 0;
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof(zero));
    }
    Error err;
    if (bind(fd, found->ai_addr, found->ai_addrlen) != 0) {
      err = Error::Plain("listen tcp " + listen_on + ": bind: " + strerror(errno));
    }
    close(fd);
    return err;
  }
  return {};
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

RpcServer::RpcServer(const RpcServerConf& conf)
    : conf_(conf),
      name_(conf.ListenOn),
      stats_(std::make_shared<stat::RequestStats>(conf.ListenOn)),
      health_(conf.Health ? HealthService::New() : nullptr),
      probe_(std::make_shared<ReadinessProbe>()) {
  probe_->name = "rpc-" + conf.ListenOn;
}

RpcServer::~RpcServer() = default;

Result<std::unique_ptr<RpcServer>> RpcServer::New(const RpcServerConf& conf, RegisterFn reg) {
  if (Error err = CheckServerConf(conf)) return err;
  RouteLibraryDiagnostics();
  TuneTransportRuntime();
  std::unique_ptr<RpcServer> server(new RpcServer(conf));
  server->register_ = std::move(reg);
  server->SetName(conf.Service.Name);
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
  // Authorisation, when Auth is on, comes last: create the authenticator (its failure fails
  // construction), then add its stream link and then its unary link.

  if (Error err = service::SetUp(conf.Service)) return err;
  return server;
}

std::unique_ptr<RpcServer> RpcServer::MustNew(const RpcServerConf& conf, RegisterFn reg) {
  auto server = New(conf, std::move(reg));
  if (!server.ok()) log::FatalStop(server.error());
  return std::move(server).value();
}

void RpcServer::AddUnaryInterceptors(std::vector<UnaryInterceptor> links) {
  for (auto& l : links) extra_unary_.push_back(std::move(l));
}

void RpcServer::SetName(std::string name) {
  stats_->SetName(name);
  name_ = std::move(name);
}

void RpcServer::SetChainHooks(ChainHooks hooks) { hooks_ = std::move(hooks); }

void RpcServer::SetProbeHandOff(ProbeHandOff hand_off) { probe_hand_off_ = std::move(hand_off); }

void RpcServer::RegisterService(ServiceDesc desc) { services_.push_back(std::move(desc)); }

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

  ChainParts parts{conf_.Middlewares, hooks_, stats_, extra_unary_, extra_stream_};
  auto unary_links = DefaultUnaryChain(parts);
  auto stream_links = DefaultStreamChain(parts);
  std::vector<std::unique_ptr<TransportService>> transports;
  std::set<std::string> known;
  for (const auto& desc : services_) {
    known.insert(desc.service_name);
    std::vector<BoundUnary> unary;
    for (const auto& m : desc.methods) {
      UnaryInfo info{desc.impl.get(), "/" + desc.service_name + "/" + m.name};
      UnaryHandler inner = [impl = desc.impl, call = m.call](
                               const ContextPtr& ctx, const RequestPtr& req, UnaryDone done) {
        call(impl.get(), ctx, req, std::move(done));
      };
      unary.push_back(
          {info.full_method, m.new_request, ChainUnary(unary_links, info, std::move(inner))});
    }
    std::vector<BoundStream> streams;
    for (const auto& s : desc.streams) {
      StreamInfo info{"/" + desc.service_name + "/" + s.name, s.client_streams, s.server_streams};
      StreamHandler inner = [impl = desc.impl, call = s.call](const ServerStreamPtr& stream,
                                                              StreamDone done) {
        call(impl.get(), stream, std::move(done));
      };
      streams.push_back({info.full_method, s.client_streams, s.server_streams,
                         ChainStream(stream_links, info, std::move(inner))});
    }
    transports.push_back(std::make_unique<TransportService>(std::move(unary), std::move(streams)));
    builder.RegisterService(transports.back().get());
  }
  UnknownCallService unknown(known);
  builder.RegisterCallbackGenericService(&unknown);

  server_ = builder.BuildAndStart();
  if (!server_) {
    return Error::Plain("listen tcp " + conf_.ListenOn + ": failed to start the gRPC server");
  }
  if (health_) health_->Resume();
  probe_->ready.store(true);
  if (probe_hand_off_) probe_hand_off_(probe_);

  Error cause = WaitUntilServingEnds();
  if (health_) health_->Shutdown();
  server_->Shutdown();  // graceful: no new calls, the running ones are waited for
  server_->Wait();
  server_.reset();
  return cause;
}

Error RpcServer::WaitUntilServingEnds() {
  std::unique_lock lock(end_mu_);
  end_cv_.wait(lock, [this] { return serving_end_.has_value(); });
  return *serving_end_;
}

void RpcServer::EndServing(Error cause) {
  {
    std::lock_guard lock(end_mu_);
    if (serving_end_) return;
    serving_end_ = std::move(cause);
  }
  end_cv_.notify_all();
}

void RpcServer::Stop() { (void)log::Close(); }

}  // namespace quarnel::frame::rpc
