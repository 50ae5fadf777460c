#include "platform/otel/exporters/receivers_testing.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "opentelemetry/proto/collector/trace/v1/trace_service.grpc.pb.h"
#include "platform/sync/mutex.h"

namespace otel::testing {

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Requests in arrival order, with a wait for a count.
class Recorder {
 public:
  void Add(ReceivedRequest r) {
    quarnel::sync::MutexLock lock(mu_);
    requests_.push_back(std::move(r));
    cv_.notify_all();
  }
  std::vector<ReceivedRequest> WaitFor(size_t n) {
    quarnel::sync::MutexLock lock(mu_);
    lock.WaitFor(cv_, std::chrono::seconds(20),
                 [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return requests_.size() >= n; });
    return requests_;
  }
  std::vector<ReceivedRequest> All() const {
    quarnel::sync::MutexLock lock(mu_);
    return requests_;
  }

 private:
  mutable quarnel::sync::Mutex mu_;
  std::condition_variable cv_;
  std::vector<ReceivedRequest> requests_ ABSL_GUARDED_BY(mu_);
};

}  // namespace

struct HttpReceiver::Impl {
  httplib::Server server;
  std::thread thread;
  Recorder recorder;
  quarnel::sync::Mutex mu;
  std::condition_variable cv;
  bool held ABSL_GUARDED_BY(mu);
};

HttpReceiver::HttpReceiver(int status, bool hold, std::string answer)
    : impl_(std::make_unique<Impl>()) {
  impl_->held = hold;
  impl_->server.Post(
      ".*", [this, status, answer](const httplib::Request& req, httplib::Response& res) {
        ReceivedRequest r{req.path, {}, req.body};
        for (const auto& [k, v] : req.headers) r.headers.emplace(Lower(k), v);
        impl_->recorder.Add(std::move(r));
        quarnel::sync::MutexLock lock(impl_->mu);
        lock.Wait(impl_->cv,
                  [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(impl_->mu) { return !impl_->held; });
        res.status = status;
        if (!answer.empty()) res.set_content(answer, "application/x-protobuf");
      });
  port_ = impl_->server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("HttpReceiver: cannot bind");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpReceiver::~HttpReceiver() {
  Release();
  impl_->server.stop();
  impl_->thread.join();
}

std::vector<ReceivedRequest> HttpReceiver::WaitFor(size_t n) { return impl_->recorder.WaitFor(n); }
std::vector<ReceivedRequest> HttpReceiver::Received() const { return impl_->recorder.All(); }

void HttpReceiver::Release() {
  quarnel::sync::MutexLock lock(impl_->mu);
  impl_->held = false;
  impl_->cv.notify_all();
}

class GrpcTraceReceiver::Service final
    : public opentelemetry::proto::collector::trace::v1::TraceService::Service {
 public:
  grpc::Status Export(
      grpc::ServerContext* ctx,
      const opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest* request,
      opentelemetry::proto::collector::trace::v1::ExportTraceServiceResponse*) override {
    ReceivedRequest r{"/opentelemetry.proto.collector.trace.v1.TraceService/Export",
                      {},
                      request->SerializeAsString()};
    for (const auto& [k, v] : ctx->client_metadata()) {
      r.headers.emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
    }
    recorder.Add(std::move(r));
    return grpc::Status::OK;
  }
  Recorder recorder;
};

GrpcTraceReceiver::GrpcTraceReceiver() : service_(std::make_unique<Service>()) {
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
  builder.RegisterService(service_.get());
  server_ = builder.BuildAndStart();
  if (!server_) throw std::runtime_error("GrpcTraceReceiver: cannot start");
}

GrpcTraceReceiver::~GrpcTraceReceiver() { server_->Shutdown(); }

std::vector<ReceivedRequest> GrpcTraceReceiver::WaitFor(size_t n) {
  return service_->recorder.WaitFor(n);
}

UdpReceiver::UdpReceiver() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int size = 1 << 20;
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("UdpReceiver: cannot bind");
  }
  socklen_t len = sizeof addr;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

UdpReceiver::~UdpReceiver() { ::close(fd_); }

std::string UdpReceiver::Receive(std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return "";
  std::string datagram(70000, '\0');
  ssize_t n = ::recv(fd_, datagram.data(), datagram.size(), 0);
  datagram.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return datagram;
}

int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string ProtocDecode(const std::string& bytes) {
  char path[] = "/tmp/otlp-body-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) return "";
  ::close(fd);
  std::ofstream(path, std::ios::binary) << bytes;
  std::string command = std::string(PROTOC_PATH) +
                        " --decode=opentelemetry.proto.collector.trace.v1.ExportTraceServiceRequest"
                        " -I " OTLP_PROTO_DIR
                        " opentelemetry/proto/collector/trace/v1/trace_service.proto < " +
                        path;
  std::string text;
  if (std::FILE* out = ::popen(command.c_str(), "r")) {
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;) text.append(chunk, n);
    if (::pclose(out) != 0) text.clear();
  }
  ::unlink(path);
  return text;
}

}  // namespace otel::testing
