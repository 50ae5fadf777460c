// What a recording span holds, read by processors and exporters once the span has ended.
//
// Laid out so that a typical server span needs no allocation beyond the object itself:
// the text of its name, attribute keys and string values, event names and status
// description is copied into one pool kept inline, and attribute and event records sit in
// inline arrays; larger spans spill to the heap. Readers see the same data through views
// (string_views into the pool) that live as long as the SpanData.
//
// Limits, as the SDK defaults: 128 attributes per span, 128 events per span, 128
// attributes per event; what comes beyond is counted as dropped.
//
// Not thread-safe: the span that owns it serialises writers; readers get it after End.
#pragma once

#include <absl/container/inlined_vector.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/otel/api/span.h"
#include "platform/otel/sdk/instrumentation_scope.h"
#include "platform/otel/sdk/resource.h"

namespace otel::sdk::trace {

using otel::trace::SystemTime;

class SpanData {
 public:
  static constexpr size_t kMaxAttributes = 128;
  static constexpr size_t kMaxEvents = 128;
  static constexpr size_t kMaxEventAttributes = 128;

  SpanData(otel::trace::SpanContext context, otel::trace::SpanContext parent, std::string_view name,
           otel::trace::SpanKind kind, SystemTime start,
           std::shared_ptr<const resource::Resource> resource,
           std::shared_ptr<const instrumentationscope::InstrumentationScope> scope);
  SpanData(const SpanData&) = delete;
  SpanData& operator=(const SpanData&) = delete;

  // --- Writing (by the owning span) ---
  void SetAttribute(std::string_view key, const common::AttributeValue& value);
  void AddEvent(std::string_view name, SystemTime time, otel::trace::Attributes attributes);
  void SetStatus(otel::trace::StatusCode code, std::string_view description);
  void SetEndTime(SystemTime end) { end_ = end; }

  // --- Reading ---
  struct AttributeRecord;
  // A range of attributes as key/value views.
  class AttributeRange {
   public:
    class iterator {
     public:
      iterator(const SpanData* data, const AttributeRecord* at) : data_(data), at_(at) {}
      common::KeyValue operator*() const;
      iterator& operator++() {
        ++at_;
        return *this;
      }
      bool operator==(const iterator& other) const { return at_ == other.at_; }

     private:
      const SpanData* data_;
      const AttributeRecord* at_;
    };
    AttributeRange(const SpanData* data, const AttributeRecord* begin, size_t size)
        : data_(data), begin_(begin), size_(size) {}
    iterator begin() const { return {data_, begin_}; }
    iterator end() const { return {data_, begin_ + size_}; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

   private:
    const SpanData* data_;
    const AttributeRecord* begin_;
    size_t size_;
  };

  struct EventView {
    std::string_view name;
    SystemTime time;
    AttributeRange attributes;
    uint32_t dropped_attributes;
  };

  const otel::trace::SpanContext& GetSpanContext() const { return context_; }
  // The parent's span context; invalid for a root span.
  const otel::trace::SpanContext& GetParent() const { return parent_; }
  std::string_view GetName() const { return Text(name_); }
  otel::trace::SpanKind GetSpanKind() const { return kind_; }
  SystemTime GetStartTime() const { return start_; }
  SystemTime GetEndTime() const { return end_; }
  otel::trace::StatusCode GetStatus() const { return status_; }
  std::string_view GetDescription() const { return Text(description_); }
  AttributeRange GetAttributes() const { return {this, attributes_.data(), attributes_.size()}; }
  size_t EventCount() const { return events_.size(); }
  EventView GetEvent(size_t i) const;
  uint32_t DroppedAttributes() const { return dropped_attributes_; }
  uint32_t DroppedEvents() const { return dropped_events_; }
  uint32_t DroppedLinks() const { return 0; }  // links are not recorded
  const resource::Resource& GetResource() const { return *resource_; }
  const instrumentationscope::InstrumentationScope& GetInstrumentationScope() const {
    return *scope_;
  }

  // Where a text lives in the pool.
  struct TextRef {
    uint32_t at;
    uint32_t size;
  };
  enum class ValueType : uint8_t { kBool, kInt64, kDouble, kString };
  struct AttributeRecord {
    TextRef key;
    ValueType type;
    union {
      bool b;
      int64_t i;
      double d;
      TextRef s;
    };
  };

 private:
  struct EventRecord {
    TextRef name;
    SystemTime time;
    uint32_t first_attribute;
    uint32_t attribute_count;
    uint32_t dropped_attributes;
  };

  // Text kept inline up to its first kInlineText bytes, then in one growing heap block.
  class TextPool {
   public:
    static constexpr uint32_t kInlineText = 352;
    TextPool() = default;
    TextPool(const TextPool&) = delete;
    TextPool& operator=(const TextPool&) = delete;
    TextRef Append(std::string_view text);
    const char* data() const { return heap_ ? heap_.get() : inline_; }

   private:
    char inline_[kInlineText];
    std::unique_ptr<char[]> heap_;
    uint32_t size_ = 0;
    uint32_t capacity_ = kInlineText;
  };

  TextRef Store(std::string_view text) { return text_.Append(text); }
  std::string_view Text(TextRef ref) const { return {text_.data() + ref.at, ref.size}; }
  AttributeRecord Record(std::string_view key, const common::AttributeValue& value);

  const otel::trace::SpanContext context_;
  const otel::trace::SpanContext parent_;
  const otel::trace::SpanKind kind_;
  const SystemTime start_;
  SystemTime end_;
  TextRef name_{};
  otel::trace::StatusCode status_ = otel::trace::StatusCode::kUnset;
  TextRef description_{};
  uint32_t dropped_attributes_ = 0;
  uint32_t dropped_events_ = 0;
  TextPool text_;
  absl::InlinedVector<AttributeRecord, 8> attributes_;
  absl::InlinedVector<EventRecord, 2> events_;
  absl::InlinedVector<AttributeRecord, 6> event_attributes_;
  const std::shared_ptr<const resource::Resource> resource_;
  const std::shared_ptr<const instrumentationscope::InstrumentationScope> scope_;
};

}  // namespace otel::sdk::trace
