#include <grpc/grpc.h>
#include <grpc/slice.h>
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "opentelemetry/proto/collector/trace/v1/trace_service.grpc.pb.h"
#include "platform/otel/exporters/otlp_exporter.h"
#include "platform/otel/exporters/otlp_recordable.h"
#include "platform/otel/exporters/url.h"

namespace otel::exporter::otlp {
namespace {

namespace pb_collector = opentelemetry::proto::collector::trace::v1;

using Metadata = std::vector<std::pair<std::string, std::string>>;

class OtlpGrpcExporter final : public sdk::trace::SpanExporter {
 public:
  OtlpGrpcExporter(const OtlpGrpcExporterOptions& options, Metadata metadata)
      : endpoint_(options.endpoint),
        stub_(pb_collector::TraceService::NewStub(
            grpc::CreateChannel(options.endpoint, grpc::InsecureChannelCredentials()))),
        metadata_(std::move(metadata)) {}

  sdk::trace::ExportResult Export(std::span<std::unique_ptr<sdk::trace::SpanData>> spans,
                                  sdk::trace::Deadline deadline) override {
    pb_collector::ExportTraceServiceRequest request = ToExportRequest(spans);
    pb_collector::ExportTraceServiceResponse response;
    grpc::ClientContext ctx;
    if (deadline != sdk::trace::kNoDeadline) {
      ctx.set_deadline(std::chrono::system_clock::now() +
                       (deadline - std::chrono::steady_clock::now()));
    }
    for (const auto& [key, value] : metadata_) ctx.AddMetadata(key, value);
    grpc::Status status = stub_->Export(&ctx, request, &response);
    if (!status.ok()) {
      return sdk::trace::ExportResult::Failure("otlp grpc export to " + endpoint_ + ": code " +
                                               std::to_string(status.error_code()) + ": " +
                                               status.error_message());
    }
    if (auto rejected = RejectedSpans(response)) {
      return sdk::trace::ExportResult::Failure("otlp grpc export to " + endpoint_ + ": " +
                                               *rejected);
    }
    return sdk::trace::ExportResult::Success();
  }

 private:
  const std::string endpoint_;
  const std::unique_ptr<pb_collector::TraceService::Stub> stub_;
  const Metadata metadata_;
};

// The endpoint is host:port as gRPC dials it. A scheme, credentials or a path would make
// gRPC look for a resolver of that name or a host of that text, failing every export with
// 14 UNAVAILABLE; they are refused here instead.
bool CheckHostPort(const std::string& endpoint, std::string* error) {
  if (endpoint.find("://") != std::string::npos) {
    *error = "otlpgrpc endpoint: expected host:port, without a scheme";
    return false;
  }
  std::optional<Url> url = ParseUrl("grpc://" + endpoint, error);
  if (!url) {
    *error = "otlpgrpc endpoint: expected host:port: " + *error;
    return false;
  }
  if (url->has_credentials) {
    *error =
        "otlpgrpc endpoint: user information is not supported (send credentials in "
        "OtlpHeaders)";
    return false;
  }
  if (url->target != "/") {
    *error = "otlpgrpc endpoint: expected host:port, without a path";
    return false;
  }
  return true;
}

bool Legal(const std::string& text, int (*check)(grpc_slice)) {
  grpc_slice slice = grpc_slice_from_copied_buffer(text.data(), text.size());
  const bool legal = check(slice) != 0;
  grpc_slice_unref(slice);
  return legal;
}

// The headers as call metadata, names lower-cased. gRPC takes only legal names and, but
// for "-bin" names, printable values; it would log the bytes of an illegal one and abort
// the process at the first export, so they are refused here, naming the header only.
std::optional<Metadata> ToMetadata(const OtlpHeaders& headers, std::string* error) {
  Metadata metadata;
  for (const auto& [name, value] : headers) {
    std::string key = name;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!Legal(key, grpc_header_key_is_legal)) {
      *error = "otlp header \"" + name + "\": not a legal gRPC metadata name";
      return std::nullopt;
    }
    if (!key.ends_with("-bin") && !Legal(value, grpc_header_nonbin_value_is_legal)) {
      *error = "otlp header \"" + name + "\": its value is not a legal gRPC metadata value";
      return std::nullopt;
    }
    metadata.emplace_back(std::move(key), value);
  }
  return metadata;
}

}  // namespace

std::unique_ptr<sdk::trace::SpanExporter> NewOtlpGrpcExporter(
    const OtlpGrpcExporterOptions& options, std::string* error) {
  if (!CheckHostPort(options.endpoint, error)) return nullptr;
  std::optional<Metadata> metadata = ToMetadata(options.headers, error);
  if (!metadata) return nullptr;
  return std::make_unique<OtlpGrpcExporter>(options, std::move(*metadata));
}

}  // namespace otel::exporter::otlp
