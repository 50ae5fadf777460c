#include "frame/conf/scalar_readers.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "frame/base/text.h"

namespace quarnel::frame::conf {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Sign and digits of a whole decimal number, or nullopt for any other spelling.
struct Whole {
  bool negative = false;
  std::string_view digits;
};

std::optional<Whole> SplitWhole(std::string_view s) {
  Whole whole;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    whole.negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (const char c : s) {
    if (!IsDigit(c)) return std::nullopt;
  }
  whole.digits = s;
  return whole;
}

Error NotWhole(std::string_view spelling) {
  return Error::Plain(fmt::format("{} is not a whole decimal number", Quote(spelling)));
}

Error OutOfRange(std::string_view spelling, std::string_view type) {
  return Error::Plain(fmt::format("{} is out of range for {}", spelling, type));
}

// The magnitude of `digits`, or nullopt beyond 2^64-1.
std::optional<uint64_t> Magnitude(std::string_view digits) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

Result<int64_t> ReadInt64(std::string_view spelling) {
  const auto whole = SplitWhole(spelling);
  if (!whole) return NotWhole(spelling);
  const auto magnitude = Magnitude(whole->digits);
  constexpr uint64_t kMaxPositive = std::numeric_limits<int64_t>::max();
  if (!magnitude || *magnitude > kMaxPositive + (whole->negative ? 1 : 0)) {
    return OutOfRange(spelling, "int64");
  }
  if (whole->negative) return static_cast<int64_t>(0 - *magnitude);
  return static_cast<int64_t>(*magnitude);
}

Result<uint32_t> ReadUint32(std::string_view spelling) {
  const auto whole = SplitWhole(spelling);
  if (!whole) return NotWhole(spelling);
  const auto magnitude = Magnitude(whole->digits);
  if (!magnitude || *magnitude > std::numeric_limits<uint32_t>::max() ||
      (whole->negative && *magnitude != 0)) {
    return OutOfRange(spelling, "uint32");
  }
  return static_cast<uint32_t>(*magnitude);
}

Result<double> ReadFloat(std::string_view spelling) {
  std::string_view digits = spelling;
  if (digits.starts_with('+')) digits.remove_prefix(1);  // from_chars takes only "-"
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                            std::chars_format::general);
  if (end != digits.data() + digits.size() || digits.empty() ||
      (error != std::errc() && error != std::errc::result_out_of_range)) {
    return Error::Plain(fmt::format("{} is not a number", Quote(spelling)));
  }
  if (error == std::errc::result_out_of_range) return OutOfRange(spelling, "float64");
  return value;
}

Result<std::chrono::nanoseconds> ReadDuration(std::string_view text) {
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
  if (rest == "0") return std::chrono::nanoseconds(0);
  if (rest.empty()) return invalid();

  uint64_t total = 0;
  while (!rest.empty()) {
    if (rest[0] != '.' && !IsDigit(rest[0])) return invalid();
    uint64_t whole = 0;
    bool has_whole = false;
    while (!rest.empty() && IsDigit(rest[0])) {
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
      while (!rest.empty() && IsDigit(rest[0])) {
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
    while (unit_length < rest.size() && rest[unit_length] != '.' && !IsDigit(rest[unit_length])) {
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

    if (whole > kLimit / unit->nanos) return invalid();
    unsigned __int128 part = static_cast<unsigned __int128>(whole) * unit->nanos;
    part += static_cast<unsigned __int128>(fraction) * unit->nanos / scale;
    if (part > kLimit - total) return invalid();
    total += static_cast<uint64_t>(part);
  }
  if (!negative && total == kLimit) return invalid();
  const int64_t count = negative ? static_cast<int64_t>(0 - total) : static_cast<int64_t>(total);
  return std::chrono::nanoseconds(count);
}

std::optional<NumberRange> NumberRange::Parse(std::string_view text) {
  if (text.size() < 3) return std::nullopt;
  NumberRange range;
  if (text.front() != '[' && text.front() != '(') return std::nullopt;
  if (text.back() != ']' && text.back() != ')') return std::nullopt;
  range.lo_included = text.front() == '[';
  range.hi_included = text.back() == ']';
  const std::string_view inner = text.substr(1, text.size() - 2);
  const size_t colon = inner.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto bound = [](std::string_view s, std::optional<long double>& out) {
    if (s.empty()) return true;
    const auto value = ReadFloat(s);
    if (!value.ok()) return false;
    out = value.value();
    return true;
  };
  if (!bound(inner.substr(0, colon), range.lo) || !bound(inner.substr(colon + 1), range.hi)) {
    return std::nullopt;
  }
  return range;
}

bool NumberRange::Contains(long double value) const {
  if (std::isnan(value)) return false;
  if (lo && (lo_included ? value < *lo : value <= *lo)) return false;
  if (hi && (hi_included ? value > *hi : value >= *hi)) return false;
  return true;
}

}  // namespace quarnel::frame::conf
