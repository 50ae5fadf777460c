#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <cctype>

#include "opentelemetry/proto/collector/trace/v1/trace_service.grpc.pb.h"
#include "platform/otel/exporters/otlp_exporter.h"
#include "platform/otel/exporters/otlp_recordable.h"

namespace otel::exporter::otlp {
namespace {

namespace pb_collector = opentelemetry::proto::collector::trace::v1;

class OtlpGrpcExporter final : public sdk::trace::SpanExporter {
 public:
  explicit OtlpGrpcExporter(const OtlpGrpcExporterOptions& options)
      : endpoint_(options.endpoint),
        stub_(pb_collector::TraceService::NewStub(
            grpc::CreateChannel(options.endpoint, grpc::InsecureChannelCredentials()))) {
    for (const auto& [name, value] : options.headers) {
      std::string key = name;
      std::transform(key.begin(), key.end(), key.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      metadata_.emplace_back(std::move(key), value);
    }
  }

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
    if (response.partial_success().rejected_spans() > 0) {
      return sdk::trace::ExportResult::Failure(
          "otlp grpc export to " + endpoint_ + ": " +
          std::to_string(response.partial_success().rejected_spans()) +
          " spans rejected: " + response.partial_success().error_message());
    }
    return sdk::trace::ExportResult::Success();
  }

 private:
  const std::string endpoint_;
  const std::unique_ptr<pb_collector::TraceService::Stub> stub_;
  std::vector<std::pair<std::string, std::string>> metadata_;
};

}  // namespace

std::unique_ptr<sdk::trace::SpanExporter> NewOtlpGrpcExporter(
    const OtlpGrpcExporterOptions& options) {
  return std::make_unique<OtlpGrpcExporter>(options);
}

}  // namespace otel::exporter::otlp
