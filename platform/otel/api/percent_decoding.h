// Percent-decoding (RFC 3986 §2.1) of the text values that the W3C Baggage header and the
// OpenTelemetry environment variables carry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace otel::internal {

// Decodes every "%XX" (hex digits of either case); nullopt when a "%" is not followed by two
// hex digits. The result is read as UTF-8: each byte that does not start a valid sequence
// becomes U+FFFD.
std::optional<std::string> PercentDecodeUtf8(std::string_view text);

}  // namespace otel::internal
