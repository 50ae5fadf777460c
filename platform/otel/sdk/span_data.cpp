/*
 * Stores what a span records as compact records that refer to their text by offset into one shared
 * pool. Writers copy each key, name and string value into the pool and append records up to fixed
 * limits, counting what they drop. Readers turn the records back into views of the pool, so a view
 * must not be held across a later write, which may move the text or the records.
 */
#include "platform/otel/sdk/span_data.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace otel::sdk::trace {

SpanData::SpanData(otel::trace::SpanContext context, otel::trace::SpanContext parent,
                   std::string_view name, otel::trace::SpanKind kind, SystemTime start,
                   std::shared_ptr<const resource::Resource> resource,
                   std::shared_ptr<const instrumentationscope::InstrumentationScope> scope)
    : context_(std::move(context)),
      parent_(std::move(parent)),
      kind_(kind),
      start_(start),
      end_(start),
      resource_(std::move(resource)),
      scope_(std::move(scope)) {
  // Done in the body because name_ is declared before text_, so its initializer would run before
  // the pool exists.
  name_ = Store(name);
}

SpanData::TextRef SpanData::TextPool::Append(std::string_view text) {
  auto size = static_cast<uint32_t>(text.size());
  if (capacity_ - size_ < size) {
    // At least doubles, or takes the exact need when that is more: with 20 bytes in the first 352,
    // a text of 1000 gives max(704, 1020) = 1020.
    uint32_t capacity = std::max(2 * capacity_, size_ + size);
    auto grown = std::make_unique<char[]>(capacity);
    // Must come before heap_ is replaced, since data() still points at the old block. Offsets stay
    // valid after the move.
    std::memcpy(grown.get(), data(), size_);
    heap_ = std::move(grown);
    capacity_ = capacity;
  }
  char* at = heap_ ? heap_.get() : inline_;
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (size > 0) std::memcpy(at + size_, text.data(), size);
  TextRef ref{size_, size};
  size_ += size;
  return ref;
}

SpanData::AttributeRecord SpanData::Record(std::string_view key,
                                           const common::AttributeValue& value) {
  AttributeRecord r;
  r.key = Store(key);
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          r.type = ValueType::kBool;
          r.b = v;
        } else if constexpr (std::is_same_v<T, int64_t>) {
          r.type = ValueType::kInt64;
          r.i = v;
        } else if constexpr (std::is_same_v<T, double>) {
          r.type = ValueType::kDouble;
          r.d = v;
        } else {
          r.type = ValueType::kString;
          r.s = Store(v);
        }
      },
      value);
  return r;
}

void SpanData::SetAttribute(std::string_view key, const common::AttributeValue& value) {
  for (AttributeRecord& existing : attributes_) {
    if (Text(existing.key) == key) {
      // Record overwrites the whole record, so the key's reference is saved and put back, and the
      // key is not stored twice. The old value's text stays in the pool, which never shrinks.
      TextRef kept = existing.key;
      existing = Record({}, value);
      existing.key = kept;
      return;
    }
  }
  // Checked after the search, so an existing key can still be replaced in a full span.
  if (attributes_.size() == kMaxAttributes) {
    ++dropped_attributes_;
    return;
  }
  attributes_.push_back(Record(key, value));
}

void SpanData::AddEvent(std::string_view name, SystemTime time,
                        otel::trace::Attributes attributes) {
  if (events_.size() == kMaxEvents) {
    ++dropped_events_;
    return;
  }
  // All events share event_attributes_. Each one appends its attributes in one go, so a start
  // index and a count describe them.
  EventRecord event{Store(name), time, static_cast<uint32_t>(event_attributes_.size()), 0, 0};
  for (const auto& [key, value] : attributes) {
    // Keys are not compared here, so repeated keys each take a place: 130 attributes leave 128
    // kept and 2 dropped.
    if (event.attribute_count == kMaxEventAttributes) {
      ++event.dropped_attributes;
      continue;
    }
    event_attributes_.push_back(Record(key, value));
    ++event.attribute_count;
  }
  events_.push_back(event);
}

void SpanData::SetStatus(otel::trace::StatusCode code, std::string_view description) {
  using otel::trace::StatusCode;
  // Ok is final; Unset never replaces a status; only Error keeps a description.
  if (status_ == StatusCode::kOk || code == StatusCode::kUnset) return;
  status_ = code;
  description_ = code == StatusCode::kError ? Store(description) : TextRef{};
}

// The index must be below EventCount(); it is not checked.
SpanData::EventView SpanData::GetEvent(size_t i) const {
  const EventRecord& e = events_[i];
  return {Text(e.name), e.time,
          AttributeRange(this, event_attributes_.data() + e.first_attribute, e.attribute_count),
          e.dropped_attributes};
}

common::KeyValue SpanData::AttributeRange::iterator::operator*() const {
  std::string_view key = data_->Text(at_->key);
  switch (at_->type) {
    case ValueType::kBool:
      return {key, at_->b};
    case ValueType::kInt64:
      return {key, at_->i};
    case ValueType::kDouble:
      return {key, at_->d};
    case ValueType::kString:
      break;
  }
  return {key, data_->Text(at_->s)};
}

}  // namespace otel::sdk::trace
