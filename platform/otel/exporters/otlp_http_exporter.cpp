#include "platform/otel/exporters/http_post.h"
#include "platform/otel/exporters/otlp_exporter.h"
#include "platform/otel/exporters/otlp_recordable.h"

namespace otel::exporter::otlp {
namespace {

namespace pb_collector = opentelemetry::proto::collector::trace::v1;

const std::string kDefaultPath = "/v1/traces";

class OtlpHttpExporter final : public sdk::trace::SpanExporter {
 public:
  OtlpHttpExporter(Url url, const OtlpHeaders& headers)
      : url_(std::move(url)), headers_(headers.begin(), headers.end()) {}

  sdk::trace::ExportResult Export(std::span<std::unique_ptr<sdk::trace::SpanData>> spans,
                                  sdk::trace::Deadline deadline) override {
    std::string body = ToExportRequest(spans).SerializeAsString();
    std::string answer;
    if (auto error = HttpPost(url_, "application/x-protobuf", headers_, body, deadline, &answer)) {
      return sdk::trace::ExportResult::Failure("otlp http export: " + *error);
    }
    // A 2xx may still be a partial success. An answer that does not decode is taken for a
    // full success, as an empty one is.
    pb_collector::ExportTraceServiceResponse response;
    if (response.ParseFromString(answer)) {
      if (auto rejected = RejectedSpans(response)) {
        return sdk::trace::ExportResult::Failure("otlp http export to " + url_.Origin() +
                                                 url_.target + ": " + *rejected);
      }
    }
    return sdk::trace::ExportResult::Success();
  }

 private:
  const Url url_;
  const HttpHeaders headers_;
};

}  // namespace

std::unique_ptr<sdk::trace::SpanExporter> NewOtlpHttpExporter(
    const OtlpHttpExporterOptions& options, std::string* error) {
  // The endpoint is host:port: the scheme is always http, and one written in would double.
  if (options.endpoint.find("://") != std::string::npos) {
    *error = "otlphttp endpoint: expected host:port, without a scheme";
    return nullptr;
  }
  std::string text = "http://" + options.endpoint;
  const std::string& path = options.path.empty() ? kDefaultPath : options.path;
  if (!path.starts_with('/')) text += '/';
  text += path;
  std::optional<Url> url = ParseUrl(text, error);
  if (!url) {
    *error = "otlphttp endpoint: " + *error;
    return nullptr;
  }
  return std::make_unique<OtlpHttpExporter>(std::move(*url), options.headers);
}

}  // namespace otel::exporter::otlp
