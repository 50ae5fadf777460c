// The text values that the W3C headers and the OpenTelemetry environment variables carry:
// their optional white space trimmed, and percent-decoding (RFC 3986 §2.1).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace otel::internal {

// `s` without the spaces and tabs around it (HTTP's optional white space).
inline std::string_view TrimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Decodes every "%XX" (hex digits of either case); nullopt when a "%" is not followed by two
// hex digits. The result is read as UTF-8: each byte that does not start a valid sequence
// becomes U+FFFD.
std::optional<std::string> PercentDecodeUtf8(std::string_view text);

}  // namespace otel::internal
