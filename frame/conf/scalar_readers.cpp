/*
 * Converts number spellings to typed values and tests values against ranges. The integer readers
 * share one path: SplitWhole checks the form, Magnitude converts the digits without their sign,
 * and each reader then applies its own bounds. This separates two errors, text that is not a
 * number and a number that does not fit. NumberRange::Parse reads its bounds with ReadFloat, so
 * they may use the same spellings.
 */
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
  // A view into the caller's text, never empty once SplitWhole succeeds; leading zeros are kept.
  std::string_view digits;
};

std::optional<Whole> SplitWhole(std::string_view s) {
  Whole whole;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    whole.negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Refuses empty text and a lone sign.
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
  // SplitWhole has let only digits through, so a failure here means overflow.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

Result<int64_t> ReadInt64(std::string_view spelling) {
  const auto whole = SplitWhole(spelling);
  if (!whole) return NotWhole(spelling);
  const auto magnitude = Magnitude(whole->digits);
  constexpr uint64_t kMaxPositive = std::numeric_limits<int64_t>::max();
  // The negative side reaches one further: 9223372036854775808 is refused, but
  // -9223372036854775808 is accepted.
  if (!magnitude || *magnitude > kMaxPositive + (whole->negative ? 1 : 0)) {
    return OutOfRange(spelling, "int64");
  }
  // Negated while unsigned, where wrapping is defined: 5 becomes 2^64-5, which converts to -5.
  // Negating after the cast would overflow for the minimum value.
  if (whole->negative) return static_cast<int64_t>(0 - *magnitude);
  return static_cast<int64_t>(*magnitude);
}

Result<uint32_t> ReadUint32(std::string_view spelling) {
  const auto whole = SplitWhole(spelling);
  if (!whole) return NotWhole(spelling);
  const auto magnitude = Magnitude(whole->digits);
  // "-0" passes, since its magnitude is zero.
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
  // All the text must be consumed: "1.2.3" stops after "1.2" and is refused. Overflow is let
  // through here to get its own message below.
  if (end != digits.data() + digits.size() || digits.empty() ||
      (error != std::errc() && error != std::errc::result_out_of_range)) {
    return Error::Plain(fmt::format("{} is not a number", Quote(spelling)));
  }
  if (error == std::errc::result_out_of_range) return OutOfRange(spelling, "float64");
  return value;
}

std::optional<NumberRange> NumberRange::Parse(std::string_view text) {
  // The shortest valid range is "[:]", unlimited on both sides. This also keeps front and back off
  // empty text.
  if (text.size() < 3) return std::nullopt;
  NumberRange range;
  if (text.front() != '[' && text.front() != '(') return std::nullopt;
  if (text.back() != ']' && text.back() != ')') return std::nullopt;
  range.lo_included = text.front() == '[';
  range.hi_included = text.back() == ']';
  // For "[0:1000)" this is "0:1000", giving an included 0 and an excluded 1000.
  const std::string_view inner = text.substr(1, text.size() - 2);
  const size_t colon = inner.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto bound = [](std::string_view s, std::optional<long double>& out) {
    // Leaves the bound unset, which Contains treats as no limit.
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
  // Needed because every ordered comparison with NaN is false, so NaN would pass both checks
  // below.
  if (std::isnan(value)) return false;
  if (lo && (lo_included ? value < *lo : value <= *lo)) return false;
  if (hi && (hi_included ? value > *hi : value >= *hi)) return false;
  return true;
}

}  // namespace quarnel::frame::conf
