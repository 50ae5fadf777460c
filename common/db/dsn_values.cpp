#include "common/db/dsn_values.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

namespace quarnel::db {

using frame::Error;
using frame::Result;

Result<bool> ParseBool(std::string_view text) {
  if (text == "1" || text == "true" || text == "TRUE" || text == "True") return true;
  if (text == "0" || text == "false" || text == "FALSE" || text == "False") return false;
  return Error::Plain(fmt::format("invalid bool value: {}", text));
}

namespace {

// Length of the unit at the start of `s` and its size in nanoseconds; 0 when none.
std::pair<size_t, double> LeadingUnit(std::string_view s) {
  struct Unit {
    std::string_view name;
    double nanos;
  };
  // Longer names first, so "ms" is not read as "m".
  static constexpr Unit kUnits[] = {{"ns", 1},          {"us", 1e3},  {"\xC2\xB5s", 1e3},
                                    {"\xCE\xBCs", 1e3}, {"ms", 1e6},  {"s", 1e9},
                                    {"m", 60e9},        {"h", 3600e9}};
  for (const Unit& u : kUnits) {
    if (s.substr(0, u.name.size()) == u.name) return {u.name.size(), u.nanos};
  }
  return {0, 0};
}

}  // namespace

Result<frame::Duration> ParseDuration(std::string_view text) {
  auto invalid = [&] {
    return Error::Plain(fmt::format("invalid duration {}", frame::Quote(text)));
  };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return frame::Duration{0};
  if (s.empty()) return invalid();
  double total = 0;
  while (!s.empty()) {
    size_t digits = 0;
    while (digits < s.size() && ((s[digits] >= '0' && s[digits] <= '9') || s[digits] == '.')) {
      ++digits;
    }
    double number = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + digits, number);
    if (digits == 0 || ec != std::errc() || end != s.data() + digits) return invalid();
    s.remove_prefix(digits);
    auto [unit_len, unit_nanos] = LeadingUnit(s);
    if (unit_len == 0) return invalid();
    s.remove_prefix(unit_len);
    total += number * unit_nanos;
  }
  if (total >= static_cast<double>(std::numeric_limits<int64_t>::max())) return invalid();
  auto nanos = static_cast<int64_t>(std::llround(total));
  return frame::Duration{negative ? -nanos : nanos};
}

Result<int64_t> ParseInt(std::string_view text) {
  std::string_view s = text;
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) {
    return Error::Plain(fmt::format("invalid int value: {}", text));
  }
  return value;
}

Result<std::string> PercentDecode(std::string_view text) {
  size_t bad = 0;
  std::optional<std::string> out = frame::PercentDecode(text, &bad);
  if (!out) {
    return Error::Plain(fmt::format("invalid URL escape {}", frame::Quote(text.substr(bad, 3))));
  }
  return std::move(*out);
}

}  // namespace quarnel::db
