// Trace and span identifiers and trace flags, as W3C Trace Context defines them: 16 and 8
// bytes, valid when not all zero; an 8-bit flag field whose bit 0 is "sampled".
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace otel::trace {

namespace internal {
// Lowercase hexadecimal of `bytes` into `out`, which holds 2 * bytes.size() characters.
void ToLowerHex(std::span<const uint8_t> bytes, char* out);
}  // namespace internal

template <size_t N>
class Id {
 public:
  static constexpr size_t kSize = N;

  constexpr Id() = default;
  explicit constexpr Id(const std::array<uint8_t, N>& bytes) : bytes_(bytes) {}

  bool IsValid() const {
    return std::any_of(bytes_.begin(), bytes_.end(), [](uint8_t b) { return b != 0; });
  }
  const std::array<uint8_t, N>& Bytes() const { return bytes_; }
  // 2 * N lowercase hexadecimal digits (all zeros for an invalid id).
  std::string ToHex() const {
    std::string out(2 * N, '0');
    internal::ToLowerHex(bytes_, out.data());
    return out;
  }
  friend bool operator==(const Id&, const Id&) = default;

 private:
  std::array<uint8_t, N> bytes_{};
};

using TraceId = Id<16>;
using SpanId = Id<8>;

class TraceFlags {
 public:
  static constexpr uint8_t kIsSampled = 0x01;

  constexpr TraceFlags() = default;
  explicit constexpr TraceFlags(uint8_t flags) : flags_(flags) {}

  bool IsSampled() const { return (flags_ & kIsSampled) != 0; }
  uint8_t flags() const { return flags_; }
  friend bool operator==(const TraceFlags&, const TraceFlags&) = default;

 private:
  uint8_t flags_ = 0;
};

}  // namespace otel::trace
