#include "platform/otel/exporters/otlp_recordable.h"

#include "platform/otel/exporters/time_text.h"

namespace otel::exporter::otlp {
namespace {

namespace pb_common = opentelemetry::proto::common::v1;
namespace pb_trace = opentelemetry::proto::trace::v1;

constexpr uint32_t kHasIsRemote = 0x100;
constexpr uint32_t kIsRemote = 0x200;

void SetValue(const common::AttributeValue& value, pb_common::AnyValue* out) {
  std::visit(
      [out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          out->set_bool_value(v);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          out->set_int_value(v);
        } else if constexpr (std::is_same_v<T, double>) {
          out->set_double_value(v);
        } else {
          out->set_string_value(std::string(v));
        }
      },
      value);
}

template <typename Range, typename Repeated>
void AddAttributes(const Range& attributes, Repeated* out) {
  for (const auto& [key, value] : attributes) {
    pb_common::KeyValue* kv = out->Add();
    kv->set_key(std::string(key));
    SetValue(value, kv->mutable_value());
  }
}

template <size_t N>
std::string Bytes(const std::array<uint8_t, N>& id) {
  return std::string(reinterpret_cast<const char*>(id.data()), N);
}

void FillSpan(const sdk::trace::SpanData& span, pb_trace::Span* out) {
  const auto& ctx = span.GetSpanContext();
  out->set_trace_id(Bytes(ctx.trace_id().Bytes()));
  out->set_span_id(Bytes(ctx.span_id().Bytes()));
  out->set_trace_state(ctx.trace_state().ToHeader());
  uint32_t flags = ctx.trace_flags().flags() | kHasIsRemote;
  if (span.GetParent().IsValid()) {
    out->set_parent_span_id(Bytes(span.GetParent().span_id().Bytes()));
    if (span.GetParent().IsRemote()) flags |= kIsRemote;
  }
  out->set_flags(flags);
  out->set_name(std::string(span.GetName()));
  out->set_kind(static_cast<pb_trace::Span::SpanKind>(span.GetSpanKind()));
  out->set_start_time_unix_nano(static_cast<uint64_t>(UnixNanos(span.GetStartTime())));
  out->set_end_time_unix_nano(static_cast<uint64_t>(UnixNanos(span.GetEndTime())));
  AddAttributes(span.GetAttributes(), out->mutable_attributes());
  out->set_dropped_attributes_count(span.DroppedAttributes());
  for (size_t i = 0; i < span.EventCount(); ++i) {
    auto event = span.GetEvent(i);
    pb_trace::Span::Event* e = out->add_events();
    e->set_time_unix_nano(static_cast<uint64_t>(UnixNanos(event.time)));
    e->set_name(std::string(event.name));
    AddAttributes(event.attributes, e->mutable_attributes());
    e->set_dropped_attributes_count(event.dropped_attributes);
  }
  out->set_dropped_events_count(span.DroppedEvents());
  if (span.GetStatus() != otel::trace::StatusCode::kUnset) {
    out->mutable_status()->set_code(static_cast<pb_trace::Status::StatusCode>(span.GetStatus()));
    out->mutable_status()->set_message(std::string(span.GetDescription()));
  }
}

}  // namespace

opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest ToExportRequest(
    std::span<const std::unique_ptr<sdk::trace::SpanData>> spans) {
  opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest request;
  const sdk::resource::Resource* last_resource = nullptr;
  const sdk::instrumentationscope::InstrumentationScope* last_scope = nullptr;
  pb_trace::ResourceSpans* resource_spans = nullptr;
  pb_trace::ScopeSpans* scope_spans = nullptr;
  for (const auto& span : spans) {
    if (&span->GetResource() != last_resource) {
      last_resource = &span->GetResource();
      last_scope = nullptr;
      resource_spans = request.add_resource_spans();
      for (const auto& [key, value] : last_resource->GetAttributes()) {
        pb_common::KeyValue* kv = resource_spans->mutable_resource()->add_attributes();
        kv->set_key(key);
        kv->mutable_value()->set_string_value(value);
      }
    }
    if (&span->GetInstrumentationScope() != last_scope) {
      last_scope = &span->GetInstrumentationScope();
      scope_spans = resource_spans->add_scope_spans();
      scope_spans->mutable_scope()->set_name(last_scope->name);
      scope_spans->mutable_scope()->set_version(last_scope->version);
      scope_spans->set_schema_url(last_scope->schema_url);
    }
    FillSpan(*span, scope_spans->add_spans());
  }
  return request;
}

std::optional<std::string> RejectedSpans(
    const opentelemetry::proto::collector::trace::v1::ExportTraceServiceResponse& response) {
  const auto& partial = response.partial_success();
  if (partial.rejected_spans() <= 0) return std::nullopt;
  return std::to_string(partial.rejected_spans()) + " spans rejected: " + partial.error_message();
}

}  // namespace otel::exporter::otlp
