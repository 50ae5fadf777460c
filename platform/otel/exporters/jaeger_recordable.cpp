/*
 * Turns one finished span into a Jaeger Thrift Span, and a resource into the Process that names
 * the service. Ids, times, name and the sampled flag have fields of their own; kind, scope, status
 * and dropped counts have none here, so they become tags that follow the span's own attributes in
 * one list. The span's events become logs whose fields are built by the same tag helpers. The
 * functions share no state and can be called in any order.
 */
#include "platform/otel/exporters/jaeger_recordable.h"

#include <algorithm>

#include "platform/otel/exporters/time_text.h"

namespace otel::exporter::jaeger {
namespace {

namespace jt = jaegertracing::thrift;
using otel::trace::SpanKind;
using otel::trace::StatusCode;

// Eight bytes read big-endian, as a two's complement 64-bit number.
int64_t BigEndian64(const uint8_t* bytes) {
  // Unsigned, so that shifting into the top bit is well defined. A first byte of 0x80 or more
  // gives a negative result: eight 0xff bytes give -1. The caller must supply eight readable
  // bytes.
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | bytes[i];
  return static_cast<int64_t>(v);
}

jt::Tag StringTag(std::string key, std::string value) {
  jt::Tag tag;
  tag.__set_key(std::move(key));
  tag.__set_vType(jt::TagType::STRING);
  tag.__set_vStr(std::move(value));
  return tag;
}

// The variant alternative held by the value picks the tag type, and just the matching value field
// is set, so vType and the filled field must be kept in step in each branch.
jt::Tag TypedTag(std::string_view key, const common::AttributeValue& value) {
  jt::Tag tag;
  tag.__set_key(std::string(key));
  std::visit(
      [&tag](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          tag.__set_vType(jt::TagType::BOOL);
          tag.__set_vBool(v);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          tag.__set_vType(jt::TagType::LONG);
          tag.__set_vLong(v);
        } else if constexpr (std::is_same_v<T, double>) {
          tag.__set_vType(jt::TagType::DOUBLE);
          tag.__set_vDouble(v);
        } else {
          // What is left must be text: an alternative from which std::string cannot be constructed
          // fails to compile here and needs its own branch.
          tag.__set_vType(jt::TagType::STRING);
          tag.__set_vStr(std::string(v));
        }
      },
      value);
  return tag;
}

// Null for an internal span, which tells ToJaegerSpan to leave the span.kind tag out.
const char* KindText(SpanKind kind) {
  switch (kind) {
    case SpanKind::kServer:
      return "server";
    case SpanKind::kClient:
      return "client";
    case SpanKind::kProducer:
      return "producer";
    case SpanKind::kConsumer:
      return "consumer";
    case SpanKind::kInternal:
      break;
  }
  return nullptr;
}

}  // namespace

jt::Span ToJaegerSpan(const sdk::trace::SpanData& span) {
  const auto& ctx = span.GetSpanContext();
  jt::Span out;
  // The 16-byte trace id is split in two: for 4bf92f3577b34da6a3ce929d0e0e4736 the high half is
  // 4bf92f3577b34da6 and the low half a3ce929d0e0e4736, which is negative as a signed number.
  out.__set_traceIdHigh(BigEndian64(ctx.trace_id().Bytes().data()));
  out.__set_traceIdLow(BigEndian64(ctx.trace_id().Bytes().data() + 8));
  out.__set_spanId(BigEndian64(ctx.span_id().Bytes().data()));
  // Zero stands for "no parent", as in a root span.
  out.__set_parentSpanId(
      span.GetParent().IsValid() ? BigEndian64(span.GetParent().span_id().Bytes().data()) : 0);
  out.__set_operationName(std::string(span.GetName()));
  out.__set_flags(ctx.IsSampled() ? 1 : 0);
  int64_t start = UnixMicros(span.GetStartTime());
  out.__set_startTime(start);
  // Both ends are converted before subtracting, so start plus duration gives exactly the converted
  // end time.
  out.__set_duration(UnixMicros(span.GetEndTime()) - start);

  std::vector<jt::Tag> tags;
  for (const auto& [key, value] : span.GetAttributes()) tags.push_back(TypedTag(key, value));
  if (const char* kind = KindText(span.GetSpanKind())) tags.push_back(StringTag("span.kind", kind));
  const auto& scope = span.GetInstrumentationScope();
  if (!scope.name.empty()) {
    tags.push_back(StringTag("otel.scope.name", scope.name));
    tags.push_back(StringTag("otel.library.name", scope.name));
  }
  if (!scope.version.empty()) {
    tags.push_back(StringTag("otel.scope.version", scope.version));
    tags.push_back(StringTag("otel.library.version", scope.version));
  }
  // An unset status writes no status tag, and its description, if there is one, is not exported
  // either.
  if (span.GetStatus() != StatusCode::kUnset) {
    tags.push_back(
        StringTag("otel.status_code", span.GetStatus() == StatusCode::kOk ? "OK" : "ERROR"));
    if (!span.GetDescription().empty()) {
      tags.push_back(StringTag("otel.status_description", std::string(span.GetDescription())));
    }
  }
  if (span.GetStatus() == StatusCode::kError) tags.push_back(TypedTag("error", true));
  if (span.DroppedAttributes()) {
    // The braces make the count an int64_t, hence a LONG tag, and refuse a narrowing conversion at
    // compile time.
    tags.push_back(TypedTag("otel.dropped_attributes_count", int64_t{span.DroppedAttributes()}));
  }
  if (span.DroppedEvents()) {
    tags.push_back(TypedTag("otel.dropped_events_count", int64_t{span.DroppedEvents()}));
  }
  // The Thrift setter also marks the field as present, so an empty list is not set at all.
  if (!tags.empty()) out.__set_tags(std::move(tags));

  std::vector<jt::Log> logs;
  for (size_t i = 0; i < span.EventCount(); ++i) {
    auto event = span.GetEvent(i);
    jt::Log log;
    log.__set_timestamp(UnixMicros(event.time));
    std::vector<jt::Tag> fields;
    // An attribute already called "event" wins over the event's name, so the log does not carry
    // that key twice. Otherwise the name is appended after the attributes.
    bool named = false;
    for (const auto& [key, value] : event.attributes) {
      named = named || key == "event";
      fields.push_back(TypedTag(key, value));
    }
    if (!named) fields.push_back(StringTag("event", std::string(event.name)));
    log.__set_fields(std::move(fields));
    logs.push_back(std::move(log));
  }
  if (!logs.empty()) out.__set_logs(std::move(logs));
  return out;
}

jt::Process ToJaegerProcess(const sdk::resource::Resource& resource) {
  jt::Process process;
  process.__set_serviceName(std::string(resource.ServiceName()));
  std::vector<jt::Tag> tags;
  for (const auto& [key, value] : resource.GetAttributes()) {
    // The service name already has its own field in the process, so it is not repeated as a tag.
    if (key != sdk::resource::kServiceName) tags.push_back(StringTag(key, value));
  }
  if (!tags.empty()) process.__set_tags(std::move(tags));
  return process;
}

}  // namespace otel::exporter::jaeger
