// The request logger: lines bound to one call's context.
//
// Made fresh for each use: log::WithContext(ctx).Infof("..."). Its lines carry, in this
// order, "duration" when one is attached, "caller", then "trace" and "span" when the
// context carries a valid span.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <source_location>
#include <type_traits>

#include "frame/core/clock.h"
#include "frame/core/context.h"
#include "frame/log/entry.h"
#include "frame/log/facility.h"
#include "frame/log/format_at.h"

namespace quarnel::frame::log {

class RequestLogger {
 public:
  // A null context is a context without a span.
  explicit RequestLogger(ContextPtr ctx) : ctx_(std::move(ctx)) {}

  // A logger that also adds "duration": `elapsed` in milliseconds, as a single-precision
  // number with one decimal, and "ms" (0.4ms, 1502.7ms).
  RequestLogger WithDuration(Duration elapsed) const& {
    RequestLogger copy = *this;
    copy.duration_ = elapsed;
    return copy;
  }
  RequestLogger WithDuration(Duration elapsed) && {
    duration_ = elapsed;
    return std::move(*this);
  }

  // Each line operation formats its arguments (an fmt format string, checked at compile
  // time), as the facility's own operations ending in "f" do.
  template <typename... Args>
  void Debugf(FormatAt<std::type_identity_t<Args>...> format, Args&&... args) const {
    if (internal::Admits(Kind::kDebug)) {
      Write(Kind::kDebug, format.location, format.text, fmt::make_format_args(args...));
    }
  }
  template <typename... Args>
  void Infof(FormatAt<std::type_identity_t<Args>...> format, Args&&... args) const {
    if (internal::Admits(Kind::kInfo)) {
      Write(Kind::kInfo, format.location, format.text, fmt::make_format_args(args...));
    }
  }
  template <typename... Args>
  void Errorf(FormatAt<std::type_identity_t<Args>...> format, Args&&... args) const {
    if (internal::Admits(Kind::kError)) {
      Write(Kind::kError, format.location, format.text, fmt::make_format_args(args...));
    }
  }
  template <typename... Args>
  void Slowf(FormatAt<std::type_identity_t<Args>...> format, Args&&... args) const {
    if (internal::Admits(Kind::kSlow)) {
      Write(Kind::kSlow, format.location, format.text, fmt::make_format_args(args...));
    }
  }

  // An info or slow line whose content is `content` as it is (no format): for a line the
  // caller has put together itself, such as the one every call writes.
  void Info(std::string_view content,
            const std::source_location& location = std::source_location::current()) const {
    if (internal::Admits(Kind::kInfo)) WriteText(Kind::kInfo, location, content);
  }
  void Slow(std::string_view content,
            const std::source_location& location = std::source_location::current()) const {
    if (internal::Admits(Kind::kSlow)) WriteText(Kind::kSlow, location, content);
  }

 private:
  void Write(Kind kind, const std::source_location& location, fmt::string_view format,
             fmt::format_args args) const;
  void WriteText(Kind kind, const std::source_location& location, std::string_view content) const;

  ContextPtr ctx_;
  std::optional<Duration> duration_;
};

inline RequestLogger WithContext(ContextPtr ctx) { return RequestLogger(std::move(ctx)); }

// The "duration" text of `elapsed`, as in 12.3ms: appended, or written into `out`.
void AppendDuration(fmt::memory_buffer& out, Duration elapsed);
std::string_view DurationText(Duration elapsed, char (&out)[32]);

}  // namespace quarnel::frame::log
