#include "frame/log/request_logger.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "frame/base/hex.h"

namespace quarnel::frame::log {

namespace {

// Lowercase hex of `bytes` into a buffer of the caller's: request lines are written for
// every call.
template <size_t N>
std::string_view Hex(const std::array<uint8_t, N>& bytes, char (&out)[2 * N]) {
  HexEncode(bytes, out);
  return {out, 2 * N};
}

}  // namespace

std::string_view DurationText(Duration elapsed, char (&out)[32]) {
  // Single precision on purpose: the field's text is defined by that rounding. Ten times a
  // float is exact in double, so rounding it to the nearest integer (ties to even) gives the
  // correctly rounded one-decimal text without general float formatting.
  float ms = static_cast<float>(elapsed.count()) / static_cast<float>(1'000'000);
  double tenths = std::nearbyint(std::fabs(static_cast<double>(ms)) * 10);
  auto whole = static_cast<uint64_t>(tenths);
  // By hand rather than through a format string: it is part of every request line.
  char* w = out;
  if (std::signbit(ms)) *w++ = '-';
  w = std::to_chars(w, out + sizeof out - 4, whole / 10).ptr;
  *w++ = '.';
  *w++ = static_cast<char>('0' + whole % 10);
  *w++ = 'm';
  *w++ = 's';
  return {out, static_cast<size_t>(w - out)};
}

void AppendDuration(fmt::memory_buffer& out, Duration elapsed) {
  char text[32];
  std::string_view s = DurationText(elapsed, text);
  out.append(s.data(), s.data() + s.size());
}

void RequestLogger::Write(Kind kind, const std::source_location& location, fmt::string_view format,
                          fmt::format_args args) const {
  internal::ScratchBuffer message(internal::ScratchBuffer::kMessage);
  fmt::vformat_to(fmt::appender(message.get()), format, args);
  WriteText(kind, location, message.view());
}

void RequestLogger::WriteText(Kind kind, const std::source_location& location,
                              std::string_view content) const {
  Field fields[4];
  size_t n = 0;
  char duration[32];
  if (duration_) {
    fields[n++] = Field::Verbatim("duration", DurationText(*duration_, duration));
  }
  fmt::memory_buffer caller;
  bool caller_verbatim = internal::AppendCaller(caller, location);
  std::string_view caller_text(caller.data(), caller.size());
  fields[n++] =
      caller_verbatim ? Field::Verbatim("caller", caller_text) : Field::Text("caller", caller_text);
  char trace[32], span[16];
  if (ctx_ && ctx_->span().IsValid()) {
    fields[n++] = Field::Verbatim("trace", Hex(ctx_->span().trace_id, trace));
    fields[n++] = Field::Verbatim("span", Hex(ctx_->span().span_id, span));
  }
  internal::Emit(kind, content, {fields, n});
}

}  // namespace quarnel::frame::log
