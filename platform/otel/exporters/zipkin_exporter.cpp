#include "platform/otel/exporters/zipkin_exporter.h"

#include <nlohmann/json.hpp>

#include "platform/otel/exporters/attribute_text.h"
#include "platform/otel/exporters/http_post.h"
#include "platform/otel/exporters/time_text.h"

namespace otel::exporter::zipkin {
namespace {

using Json = nlohmann::ordered_json;
using otel::trace::SpanKind;
using otel::trace::StatusCode;

const char* KindText(SpanKind kind) {
  switch (kind) {
    case SpanKind::kServer:
      return "SERVER";
    case SpanKind::kClient:
      return "CLIENT";
    case SpanKind::kProducer:
      return "PRODUCER";
    case SpanKind::kConsumer:
      return "CONSUMER";
    case SpanKind::kInternal:
      break;
  }
  return nullptr;
}

Json AttributeJson(const common::AttributeValue& value) {
  return std::visit(
      [](const auto& v) -> Json {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string_view>) {
          return std::string(v);
        } else {
          return v;
        }
      },
      value);
}

std::string AnnotationValue(const sdk::trace::SpanData::EventView& event) {
  if (event.attributes.empty()) return std::string(event.name);
  Json attributes = Json::object();
  for (const auto& [key, value] : event.attributes)
    attributes[std::string(key)] = AttributeJson(value);
  return Json(std::string(event.name)).dump() + ": " +
         attributes.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json SpanJson(const sdk::trace::SpanData& span) {
  Json j;
  j["traceId"] = span.GetSpanContext().trace_id().ToHex();
  j["id"] = span.GetSpanContext().span_id().ToHex();
  if (span.GetParent().IsValid()) j["parentId"] = span.GetParent().span_id().ToHex();
  j["name"] = std::string(span.GetName());
  if (const char* kind = KindText(span.GetSpanKind())) j["kind"] = kind;
  int64_t start = UnixMicros(span.GetStartTime());
  j["timestamp"] = start;
  j["duration"] = std::max<int64_t>(1, UnixMicros(span.GetEndTime()) - start);
  j["localEndpoint"] = Json{{"serviceName", std::string(span.GetResource().ServiceName())}};
  if (span.EventCount() > 0) {
    Json annotations = Json::array();
    for (size_t i = 0; i < span.EventCount(); ++i) {
      auto event = span.GetEvent(i);
      annotations.push_back(
          Json{{"timestamp", UnixMicros(event.time)}, {"value", AnnotationValue(event)}});
    }
    j["annotations"] = std::move(annotations);
  }
  Json tags = Json::object();
  for (const auto& [key, value] : span.GetAttributes())
    tags[std::string(key)] = AttributeText(value);
  const auto& scope = span.GetInstrumentationScope();
  if (!scope.name.empty()) {
    tags["otel.scope.name"] = scope.name;
    tags["otel.library.name"] = scope.name;
  }
  if (!scope.version.empty()) {
    tags["otel.scope.version"] = scope.version;
    tags["otel.library.version"] = scope.version;
  }
  if (span.GetStatus() != StatusCode::kUnset) {
    tags["otel.status_code"] = span.GetStatus() == StatusCode::kOk ? "OK" : "ERROR";
  }
  if (span.GetStatus() == StatusCode::kError) {
    tags["error"] = std::string(span.GetDescription());
  } else {
    tags.erase("error");  // only an error status may mark a span as failed
  }
  if (span.DroppedAttributes())
    tags["otel.dropped_attributes_count"] = std::to_string(span.DroppedAttributes());
  if (span.DroppedEvents())
    tags["otel.dropped_events_count"] = std::to_string(span.DroppedEvents());
  if (!tags.empty()) j["tags"] = std::move(tags);
  return j;
}

class ZipkinExporter final : public sdk::trace::SpanExporter {
 public:
  explicit ZipkinExporter(Url url) : url_(std::move(url)) {}

  sdk::trace::ExportResult Export(std::span<std::unique_ptr<sdk::trace::SpanData>> spans,
                                  sdk::trace::Deadline deadline) override {
    std::string body = ZipkinJson(spans);
    if (auto error = HttpPost(url_, "application/json", {}, body, deadline)) {
      return sdk::trace::ExportResult::Failure("zipkin: " + *error);
    }
    return sdk::trace::ExportResult::Success();
  }

 private:
  const Url url_;
};

}  // namespace

std::string ZipkinJson(std::span<const std::unique_ptr<sdk::trace::SpanData>> spans) {
  Json list = Json::array();
  for (const auto& span : spans) list.push_back(SpanJson(*span));
  return list.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::unique_ptr<sdk::trace::SpanExporter> NewZipkinExporter(const ZipkinExporterOptions& options,
                                                            std::string* error) {
  std::optional<Url> url = ParseUrl(options.endpoint, error);
  if (!url) return nullptr;
  if (url->scheme != "http" && url->scheme != "https") {
    *error = "invalid collector URL: the scheme must be http or https";
    return nullptr;
  }
  return std::make_unique<ZipkinExporter>(std::move(*url));
}

}  // namespace otel::exporter::zipkin
