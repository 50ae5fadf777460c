#include "frame/trace/exporter_factory.h"

#include "frame/base/text.h"
#include "frame/base/url_credentials.h"
#include "platform/otel/exporters/file_exporter.h"
#include "platform/otel/exporters/jaeger_exporter.h"
#include "platform/otel/exporters/otlp_exporter.h"
#include "platform/otel/exporters/zipkin_exporter.h"

namespace quarnel::frame::trace {

Result<std::unique_ptr<otel::sdk::trace::SpanExporter>> NewExporter(const TelemetryConf& conf) {
  namespace exporter = otel::exporter;
  std::string error;
  std::unique_ptr<otel::sdk::trace::SpanExporter> made;
  if (conf.Batcher == "jaeger") {
    made = exporter::jaeger::NewJaegerExporter({.endpoint = conf.Endpoint}, &error);
  } else if (conf.Batcher == "zipkin") {
    made = exporter::zipkin::NewZipkinExporter({.endpoint = conf.Endpoint}, &error);
  } else if (conf.Batcher == "otlpgrpc") {
    made = exporter::otlp::NewOtlpGrpcExporter({conf.Endpoint, conf.OtlpHeaders}, &error);
  } else if (conf.Batcher == "otlphttp") {
    made = exporter::otlp::NewOtlpHttpExporter({conf.Endpoint, conf.OtlpHttpPath, conf.OtlpHeaders},
                                               &error);
  } else if (conf.Batcher == "file") {
    made = exporter::file::NewFileExporter({conf.Endpoint}, &error);
    if (!made) error = "file exporter endpoint error: " + error;
  } else {
    return Error::Plain("unknown exporter: " + conf.Batcher);
  }
  if (!made) {
    // The exporters never quote the endpoint, which may carry a password: it is named here
    // in the form a log line may show.
    if (conf.Batcher == "file") return Error::Plain(error);
    return Error::Plain("cannot create the " + conf.Batcher + " exporter for " +
                        Quote(RedactUrl(conf.Endpoint)) + ": " + error);
  }
  return made;
}

}  // namespace quarnel::frame::trace
