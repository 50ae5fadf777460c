// Collectors for tests: what the exporters send, received on loopback ports of the test's
// own. An HTTP endpoint (OTLP/HTTP, Zipkin, the Jaeger collector), a gRPC TraceService
// (OTLP/gRPC) and a UDP socket (the Jaeger agent). Each records what arrives.
#pragma once

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace otel::testing {

struct ReceivedRequest {
  std::string path;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

// Answers every POST with `status` and the body `answer` (at once, or after Release when
// `hold` is set).
class HttpReceiver {
 public:
  explicit HttpReceiver(int status = 202, bool hold = false, std::string answer = "");
  ~HttpReceiver();
  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Waits until `n` requests have arrived (at most 20 s); what arrived.
  std::vector<ReceivedRequest> WaitFor(size_t n);
  std::vector<ReceivedRequest> Received() const;
  // Lets held requests answer.
  void Release();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// A TraceService whose Export records the request's bytes and metadata.
class GrpcTraceReceiver {
 public:
  GrpcTraceReceiver();
  ~GrpcTraceReceiver();
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  std::vector<ReceivedRequest> WaitFor(size_t n);

  class Service;

 private:
  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
};

// A UDP socket on a loopback port.
class UdpReceiver {
 public:
  UdpReceiver();
  ~UdpReceiver();
  int port() const { return port_; }
  // The next datagram, or "" after `timeout`.
  std::string Receive(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A loopback port that nothing listens on (bound, then released).
int ClosedPort();

// Decodes a serialized ExportTraceServiceRequest with protoc --decode and our OTLP .proto
// files: an independent reader of the bytes. The text format, or "" when protoc failed.
std::string ProtocDecode(const std::string& bytes);

}  // namespace otel::testing
