#include "frame/log/request_logger.h"

#include <string>

namespace quarnel::frame::log {

void AppendDuration(fmt::memory_buffer& out, Duration elapsed) {
  // Single precision on purpose: the field's text is defined by that rounding.
  float ms = static_cast<float>(elapsed.count()) / static_cast<float>(1'000'000);
  fmt::format_to(fmt::appender(out), "{:.1f}ms", ms);
}

void RequestLogger::Write(Kind kind, const std::source_location& location, fmt::string_view format,
                          fmt::format_args args) const {
  internal::ScratchBuffer message(internal::ScratchBuffer::kMessage);
  fmt::vformat_to(fmt::appender(message.get()), format, args);

  Field fields[4];
  size_t n = 0;
  fmt::memory_buffer duration;
  if (duration_) {
    AppendDuration(duration, *duration_);
    fields[n++] = Field::Text("duration", {duration.data(), duration.size()});
  }
  fmt::memory_buffer caller;
  internal::AppendCaller(caller, location);
  fields[n++] = Field::Text("caller", {caller.data(), caller.size()});
  std::string trace, span;
  if (ctx_ && ctx_->span().IsValid()) {
    trace = ctx_->span().TraceIdHex();
    span = ctx_->span().SpanIdHex();
    fields[n++] = Field::Text("trace", trace);
    fields[n++] = Field::Text("span", span);
  }
  internal::Emit(kind, message.view(), {fields, n});
}

}  // namespace quarnel::frame::log
