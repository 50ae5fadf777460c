// A span: one timed operation of a trace, with attributes, events and a status.
//
// Spans are made by a Tracer (tracer.h). A recording span keeps what it is told until End,
// then hands it to its provider's processor; a non-recording span (not sampled, or from a
// provider that records nothing) carries only its span context and ignores the rest. Every
// operation is safe from any thread; operations after End do nothing.
#pragma once

#include <chrono>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include "platform/otel/api/attribute_value.h"
#include "platform/otel/api/span_context.h"

namespace otel::trace {

// Numbered as in OTLP.
enum class SpanKind : int { kInternal = 1, kServer = 2, kClient = 3, kProducer = 4, kConsumer = 5 };
enum class StatusCode : int { kUnset = 0, kOk = 1, kError = 2 };

using SystemTime = std::chrono::system_clock::time_point;
using SteadyTime = std::chrono::steady_clock::time_point;
using Attributes = std::span<const common::KeyValue>;

struct StartSpanOptions {
  SpanKind kind = SpanKind::kInternal;
  // The parent; an invalid one makes the span the root of a new trace.
  SpanContext parent;
  // The start as wall time and as monotonic time (the span's duration is measured on the
  // monotonic clock); now when not given.
  std::optional<SystemTime> start_system_time;
  std::optional<SteadyTime> start_steady_time;
};

struct EndSpanOptions {
  std::optional<SteadyTime> end_steady_time;  // now when not given
};

class Span {
 public:
  virtual ~Span() = default;

  // Sets `key` to `value`, replacing an earlier value of the same key.
  virtual void SetAttribute(std::string_view key, const common::AttributeValue& value) = 0;
  // Adds an event at `time` (now when not given).
  virtual void AddEvent(std::string_view name, Attributes attributes,
                        std::optional<SystemTime> time = std::nullopt) = 0;
  void AddEvent(std::string_view name, std::initializer_list<common::KeyValue> attributes,
                std::optional<SystemTime> time = std::nullopt) {
    AddEvent(name, Attributes(attributes.begin(), attributes.size()), time);
  }
  // Error and Ok keep `description` only with Error; Unset does nothing once Ok is set.
  virtual void SetStatus(StatusCode code, std::string_view description = {}) = 0;
  virtual void End(const EndSpanOptions& options = {}) = 0;

  virtual bool IsRecording() const = 0;
  virtual const SpanContext& GetContext() const = 0;
};

// A span that only carries its span context.
class NonRecordingSpan final : public Span {
 public:
  explicit NonRecordingSpan(SpanContext context) : context_(std::move(context)) {}

  void SetAttribute(std::string_view, const common::AttributeValue&) override {}
  void AddEvent(std::string_view, Attributes, std::optional<SystemTime>) override {}
  using Span::AddEvent;
  void SetStatus(StatusCode, std::string_view) override {}
  void End(const EndSpanOptions&) override {}
  bool IsRecording() const override { return false; }
  const SpanContext& GetContext() const override { return context_; }

 private:
  const SpanContext context_;
};

}  // namespace otel::trace
