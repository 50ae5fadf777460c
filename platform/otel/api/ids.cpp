/*
 * Writes two digits per byte, high half first (0x0A becomes "0a"), and no terminating null.
 */
#include "platform/otel/api/ids.h"

namespace otel::trace::internal {

void ToLowerHex(std::span<const uint8_t> bytes, char* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (uint8_t b : bytes) {
    *out++ = kDigits[b >> 4];
    *out++ = kDigits[b & 0xF];
  }
}

}  // namespace otel::trace::internal
