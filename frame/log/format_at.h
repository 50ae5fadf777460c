// A format string together with the place of the statement that passed it.
#pragma once

#include <fmt/format.h>

#include <source_location>

namespace quarnel::frame::log {

// Built implicitly from a string literal at the call site: the format is checked against
// the arguments at compile time, and the defaulted location is the caller's, which gives
// the "caller" field without a macro.
template <typename... Args>
struct FormatAt {
  template <typename S>
  consteval FormatAt(const S& format,  // NOLINT: implicit by design
                     std::source_location at = std::source_location::current())
      : text(format), location(at) {}

  fmt::format_string<Args...> text;
  std::source_location location;
};

}  // namespace quarnel::frame::log
