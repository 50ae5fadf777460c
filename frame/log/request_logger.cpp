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

void AppendDuration(fmt::memory_buffer& out, Duration elapsed) {
  // Single precision on purpose: the field's text is defined by that rounding. Ten times a
  // float is exact in double, so rounding it to the nearest integer (ties to even) gives the
  // correctly rounded one-decimal text without general float formatting.
  float ms = static_cast<float>(elapsed.count()) / static_cast<float>(1'000'000);
  double tenths = std::nearbyint(std::fabs(static_cast<double>(ms)) * 10);
  auto whole = static_cast<uint64_t>(tenths);
  // By hand rather than through a format string: it is part of every request line.
  if (std::signbit(ms)) out.push_back('-');
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, whole / 10).ptr;
  out.append(digits, end);
  out.push_back('.');
  out.push_back(static_cast<char>('0' + whole % 10));
  out.append(std::string_view("ms"));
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
  char trace[32], span[16];
  if (ctx_ && ctx_->span().IsValid()) {
    fields[n++] = Field::Text("trace", Hex(ctx_->span().trace_id, trace));
    fields[n++] = Field::Text("span", Hex(ctx_->span().span_id, span));
  }
  internal::Emit(kind, message.view(), {fields, n});
}

}  // namespace quarnel::frame::log
