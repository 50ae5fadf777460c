/*
 * Parses a duration text in one pass from left to right, consuming it through a string_view. After
 * the optional sign, each round of the loop takes a number and its unit, converts them to
 * nanoseconds and adds them to an unsigned total that never exceeds 2^63. The sign is applied only
 * at the end, because the negative range reaches one nanosecond further than the positive one.
 */
#include "frame/core/duration_text.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>

#include "frame/base/text.h"

namespace quarnel::frame {
namespace {

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Result<Duration> ParseDuration(std::string_view text) {
  const auto invalid = [&] {
    return Error::Plain(fmt::format("invalid duration {}", Quote(text)));
  };
  struct Unit {
    std::string_view name;
    uint64_t nanos;
  };
  static constexpr std::array<Unit, 8> kUnits = {{{"ns", 1},
                                                  {"us", 1'000},
                                                  {"\u00b5s", 1'000},  // micro sign
                                                  {"\u03bcs", 1'000},  // Greek mu
                                                  {"ms", 1'000'000},
                                                  {"s", 1'000'000'000},
                                                  {"m", 60'000'000'000},
                                                  {"h", 3'600'000'000'000}}};
  constexpr uint64_t kLimit = uint64_t{1} << 63;  // |int64 min|

  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  // Handled before the loop, which would reject a number without a unit.
  if (rest == "0") return std::chrono::nanoseconds(0);
  if (rest.empty()) return invalid();

  uint64_t total = 0;
  while (!rest.empty()) {
    if (rest[0] != '.' && !IsDecimalDigit(rest[0])) return invalid();
    uint64_t whole = 0;
    bool has_whole = false;
    while (!rest.empty() && IsDecimalDigit(rest[0])) {
      if (whole > (kLimit - 9) / 10) return invalid();  // too large for any unit
      whole = whole * 10 + static_cast<uint64_t>(rest[0] - '0');
      has_whole = true;
      rest.remove_prefix(1);
    }
    // Up to 18 fraction digits are kept: more cannot change a count of nanoseconds.
    uint64_t fraction = 0, scale = 1;
    bool has_fraction = false;
    if (!rest.empty() && rest[0] == '.') {
      rest.remove_prefix(1);
      while (!rest.empty() && IsDecimalDigit(rest[0])) {
        if (scale < 1'000'000'000'000'000'000ULL) {
          fraction = fraction * 10 + static_cast<uint64_t>(rest[0] - '0');
          scale *= 10;
        }
        has_fraction = true;
        rest.remove_prefix(1);
      }
    }
    if (!has_whole && !has_fraction) return invalid();

    size_t unit_length = 0;
    // A unit runs up to the next digit or dot, so a space becomes part of it: "1.5 s" has the
    // unknown unit " s".
    while (unit_length < rest.size() && rest[unit_length] != '.' &&
           !IsDecimalDigit(rest[unit_length])) {
      ++unit_length;
    }
    if (unit_length == 0) {
      return Error::Plain(fmt::format("missing unit in duration {}", Quote(text)));
    }
    const std::string_view unit_name = rest.substr(0, unit_length);
    rest.remove_prefix(unit_length);
    const Unit* unit = nullptr;
    for (const Unit& candidate : kUnits) {
      if (candidate.name == unit_name) unit = &candidate;
    }
    if (unit == nullptr) {
      return Error::Plain(
          fmt::format("unknown unit {} in duration {}", Quote(unit_name), Quote(text)));
    }

    // Bounds the whole part first; for hours the largest accepted value is 2562047.
    if (whole > kLimit / unit->nanos) return invalid();
    unsigned __int128 part = static_cast<unsigned __int128>(whole) * unit->nanos;
    // Needs 128 bits: 18 fraction digits times the nanoseconds of an hour exceed 64. For "1.5s", 5
    // * 1'000'000'000 / 10 adds 500'000'000.
    part += static_cast<unsigned __int128>(fraction) * unit->nanos / scale;
    // The fraction can still pass the limit. As total stays within kLimit, this subtraction cannot
    // wrap.
    if (part > kLimit - total) return invalid();
    total += static_cast<uint64_t>(part);
  }
  // A total of exactly 2^63 fits only as a negative count.
  if (!negative && total == kLimit) return invalid();
  // Negated while unsigned, where wrapping is defined: 2^63 stays 2^63 and converts to INT64_MIN.
  const int64_t count = negative ? static_cast<int64_t>(0 - total) : static_cast<int64_t>(total);
  return std::chrono::nanoseconds(count);
}

}  // namespace quarnel::frame
