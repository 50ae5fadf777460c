#include "platform/otel/exporters/http_post.h"
#include "platform/otel/exporters/otlp_exporter.h"
#include "platform/otel/exporters/otlp_recordable.h"

namespace otel::exporter::otlp {
namespace {

const std::string kDefaultPath = "/v1/traces";

class OtlpHttpExporter final : public sdk::trace::SpanExporter {
 public:
  OtlpHttpExporter(Url url, const OtlpHeaders& headers)
      : url_(std::move(url)), headers_(headers.begin(), headers.end()) {}

  sdk::trace::ExportResult Export(std::span<std::unique_ptr<sdk::trace::SpanData>> spans,
                                  sdk::trace::Deadline deadline) override {
    std::string body = ToExportRequest(spans).SerializeAsString();
    if (auto error = HttpPost(url_, "application/x-protobuf", headers_, body, deadline)) {
      return sdk::trace::ExportResult::Failure("otlp http export: " + *error);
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
  std::string text = "http://" + options.endpoint;
  const std::string& path = options.path.empty() ? kDefaultPath : options.path;
  if (!path.starts_with('/')) text += '/';
  text += path;
  std::optional<Url> url = ParseUrl(text, error);
  if (!url) return nullptr;
  return std::make_unique<OtlpHttpExporter>(std::move(*url), options.headers);
}

}  // namespace otel::exporter::otlp
