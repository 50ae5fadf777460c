// Lowercase hexadecimal, both ways.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace quarnel::frame {

// Writes the 2 × bytes.size() lowercase digits of `bytes` to `out` (room for them needed).
inline void HexEncode(std::span<const uint8_t> bytes, char* out) {
  constexpr char kDigits[] = "0123456789abcdef";
  for (uint8_t b : bytes) {
    *out++ = kDigits[b >> 4];
    *out++ = kDigits[b & 0xF];
  }
}

inline std::string HexString(std::span<const uint8_t> bytes) {
  std::string out(2 * bytes.size(), '0');
  HexEncode(bytes, out.data());
  return out;
}

// The value of one hex digit of either case, or -1.
inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace quarnel::frame
