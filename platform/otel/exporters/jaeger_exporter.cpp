/*
 * Sends finished spans to Jaeger by one of two routes, chosen from the endpoint's scheme when the
 * exporter is created. The agent route packs the spans into as many UDP datagrams as the size
 * limit requires, while the collector route sends the whole batch as one HTTP body. Both convert
 * each span to the Thrift model, take the process from the first span's resource and number their
 * batches from 1. Exceptions thrown while converting or encoding come back as failed results.
 */
#include "platform/otel/exporters/jaeger_exporter.h"

#include <netdb.h>
#include <sys/socket.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Agent.h"
#include "platform/otel/exporters/http_post.h"
#include "platform/otel/exporters/jaeger_recordable.h"

namespace otel::exporter::jaeger {
namespace {

namespace jt = jaegertracing::thrift;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TCompactProtocol;
using apache::thrift::transport::TMemoryBuffer;
using sdk::trace::ExportResult;

// A Batch as the collector reads it: the struct alone, binary protocol.
std::string BinaryBatch(const jt::Batch& batch) {
  // Thrift writes into memory here, and the bytes are sent separately.
  auto buffer = std::make_shared<TMemoryBuffer>();
  TBinaryProtocol protocol(buffer);
  batch.write(&protocol);
  return buffer->getBufferAsString();
}

// A one-way emitBatch call as the agent reads it: compact protocol.
std::string CompactEmitBatch(const jt::Batch& batch) {
  auto buffer = std::make_shared<TMemoryBuffer>();
  // The generated client serves only as an encoder: send_emitBatch writes the message envelope and
  // the arguments into the buffer, and as the call is one-way no answer is read.
  jaegertracing::agent::thrift::AgentClient client(std::make_shared<TCompactProtocol>(buffer));
  client.send_emitBatch(batch);
  return buffer->getBufferAsString();
}

// The number of bytes the span takes inside a compact batch. Nothing has been read from the
// buffer, so what is available is all that was written.
size_t CompactSize(const jt::Span& span) {
  auto buffer = std::make_shared<TMemoryBuffer>();
  TCompactProtocol protocol(buffer);
  span.write(&protocol);
  return buffer->available_read();
}

// Owns the connected socket it is given. The export deadline is not used: a datagram is handed to
// the system without waiting for an answer from the agent.
class AgentExporter final : public sdk::trace::SpanExporter {
 public:
  AgentExporter(std::string where, int fd, size_t max_packet)
      : where_(std::move(where)), fd_(fd), max_packet_(max_packet) {}
  ~AgentExporter() override { Shutdown(); }

  ExportResult Export(std::span<std::unique_ptr<sdk::trace::SpanData>> spans,
                      sdk::trace::Deadline) override {
    if (spans.empty()) return ExportResult::Success();
    try {
      return Send(spans);
    } catch (const std::exception& e) {
      return ExportResult::Failure(where_ + ": " + e.what());
    }
  }

  void Shutdown() override {
    // Setting the descriptor to -1 lets Shutdown run again from the destructor without closing a
    // number that may by then belong to another file.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  ExportResult Send(std::span<std::unique_ptr<sdk::trace::SpanData>> spans) {
    jt::Batch batch;
    // A batch has room for one process, so the spans of one export are expected to share a
    // resource.
    batch.__set_process(ToJaegerProcess(spans.front()->GetResource()));
    batch.__set_seqNo(seq_no_ + 1);
    // Room for spans in a datagram: what a batch without spans takes, with slack for the
    // list header and the sequence number growing.
    size_t overhead = CompactEmitBatch(batch).size() + 5 + 10;
    std::string first_error;
    size_t too_large = 0;
    std::vector<jt::Span> pending;
    size_t pending_size = 0;
    // Sends what is pending as one datagram and starts afresh; with nothing pending it neither
    // sends nor uses up a sequence number.
    auto flush = [&] {
      if (pending.empty()) return;
      batch.__set_spans(std::move(pending));
      batch.__set_seqNo(++seq_no_);
      std::string packet = CompactEmitBatch(batch);
      // The send stands first in the condition so that it runs for each packet, even after an
      // error. Only the first error is kept, and the remaining datagrams are still tried.
      if (::send(fd_, packet.data(), packet.size(), 0) < 0 && first_error.empty()) {
        first_error = where_ + ": send: " + std::strerror(errno);
      }
      pending.clear();
      pending_size = 0;
    };
    for (const auto& data : spans) {
      jt::Span span = ToJaegerSpan(*data);
      size_t size = CompactSize(span);
      // Tested before the flush below, so a span that could never fit is skipped without splitting
      // the batch around it. Any span that passes is sure to fit in an empty datagram.
      if (overhead + size > max_packet_) {
        ++too_large;
        continue;
      }
      // With a limit of 1500, an overhead of 100 and spans of 600 bytes, two fit (1300); the third
      // would make 1900, so the two are sent first and it opens the next datagram.
      if (overhead + pending_size + size > max_packet_) flush();
      pending.push_back(std::move(span));
      pending_size += size;
    }
    flush();
    // Dropped spans make the export a failure even when the others were sent, with a send error,
    // if there was one, added after the count.
    if (too_large > 0) {
      std::string error = where_ + ": " + std::to_string(too_large) +
                          " spans too large for a datagram of " + std::to_string(max_packet_) +
                          " bytes were dropped";
      if (!first_error.empty()) error += "; " + first_error;
      return ExportResult::Failure(error);
    }
    return first_error.empty() ? ExportResult::Success() : ExportResult::Failure(first_error);
  }

  const std::string where_;
  int fd_;  // used by the exporting thread only
  const size_t max_packet_;
  int64_t seq_no_ = 0;
};

// Posts each export as one request, without splitting it by size.
class CollectorExporter final : public sdk::trace::SpanExporter {
 public:
  explicit CollectorExporter(Url url) : url_(std::move(url)) {}

  ExportResult Export(std::span<std::unique_ptr<sdk::trace::SpanData>> spans,
                      sdk::trace::Deadline deadline) override {
    if (spans.empty()) return ExportResult::Success();
    std::string body;
    try {
      jt::Batch batch;
      batch.__set_process(ToJaegerProcess(spans.front()->GetResource()));
      std::vector<jt::Span> converted;
      converted.reserve(spans.size());
      for (const auto& span : spans) converted.push_back(ToJaegerSpan(*span));
      batch.__set_spans(std::move(converted));
      // The number is used up before the post, so a failed request leaves a gap in the sequence.
      batch.__set_seqNo(++seq_no_);
      body = BinaryBatch(batch);
    } catch (const std::exception& e) {
      return ExportResult::Failure("jaeger: " + std::string(e.what()));
    }
    if (auto error = HttpPost(url_, "application/x-thrift", {}, body, deadline)) {
      return ExportResult::Failure("jaeger: " + *error);
    }
    return ExportResult::Success();
  }

 private:
  const Url url_;
  int64_t seq_no_ = 0;  // used by the exporting thread only
};

// A UDP socket connected to the agent.
int ConnectAgent(const std::string& host, const std::string& port, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  // Resolving happens once, when the exporter is created; a later change of the agent's address is
  // not noticed.
  if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    *error = "jaeger agent " + host + ":" + port + ": " + gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  // Tries the addresses in turn until one gives a connected socket. Connecting a UDP socket sends
  // nothing: it fixes the peer, which lets Send call send() without an address, and it shows
  // whether there is a route.
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      *error = "jaeger agent " + host + ":" + port + ": connect: " + std::strerror(errno);
      ::close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  // An earlier address may have left its message behind although a later one worked.
  if (fd >= 0) error->clear();
  return fd;
}

}  // namespace

// A collector endpoint is not contacted here, so one that is down shows only at the first export,
// whereas an agent's host name must resolve now. A udp URL without a port gets 6831.
std::unique_ptr<sdk::trace::SpanExporter> NewJaegerExporter(const JaegerExporterOptions& options,
                                                            std::string* error) {
  std::optional<Url> url = ParseUrl(options.endpoint, error);
  if (!url) return nullptr;
  if (url->scheme == "http" || url->scheme == "https") {
    return std::make_unique<CollectorExporter>(std::move(*url));
  }
  if (url->scheme != "udp") {
    *error = "invalid collector URL: the scheme must be udp, http or https";
    return nullptr;
  }
  std::string host = url->host.empty() ? "localhost" : url->host;
  std::string port = url->port.empty() ? "6831" : url->port;
  int fd = ConnectAgent(host, port, error);
  if (fd < 0) return nullptr;
  return std::make_unique<AgentExporter>("jaeger agent " + host + ":" + port, fd,
                                         options.max_packet_size);
}

}  // namespace otel::exporter::jaeger
