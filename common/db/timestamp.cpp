/*
 * Converts between instants and the date texts of the database, and rounds instants down.
 * Formatting asks the Zone for a calendar reading and prints it; parsing checks the text, fills a
 * CivilTime and lets the Zone turn it back into an instant. The zero timestamp is handled before
 * any zone conversion, because it is a marker and not a real moment.
 */
#include "common/db/timestamp.h"

#include <fmt/format.h>

#include <charconv>

namespace quarnel::db {

using frame::Error;
using frame::Result;
using frame::SystemTime;

namespace {

std::string DateAndTime(const CivilTime& c) {
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour,
                     c.minute, c.second);
}

// "." and the first `digits` digits of the nanoseconds without trailing zeros, or nothing.
std::string Fraction(int64_t nanos, int digits) {
  // Padding to nine digits keeps leading zeros: 1000 ns is "000001000" and ends as ".000001".
  // Cutting to `digits` truncates without rounding, so 999999000 ns with three digits gives
  // ".999".
  std::string f = fmt::format("{:09}", nanos).substr(0, digits);
  while (!f.empty() && f.back() == '0') f.pop_back();
  return f.empty() ? f : "." + f;
}

// Reads exactly `n` digits at `pos`; -1 when they are not all digits.
int64_t Digits(std::string_view s, size_t pos, size_t n) {
  // This bounds check lets ParseTimeText read its fields before it has checked the length of the
  // text.
  if (pos + n > s.size()) return -1;
  int64_t v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

std::string FormatTimeParam(SystemTime t, const Zone& zone) {
  if (t == kZeroTime) return "0000-00-00";
  CivilTime c = zone.ToCivil(t);
  // Midnight is judged in `zone`: 00:00 UTC is sent as a bare date for UTC but as 08:00:00 for
  // Asia/Shanghai.
  if (c.hour == 0 && c.minute == 0 && c.second == 0 && c.nanosecond == 0) {
    return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
  }
  return DateAndTime(c) + Fraction(c.nanosecond, 9);
}

std::string FormatTimeForLog(SystemTime t, const Zone& zone) {
  if (t == kZeroTime) return "0000-00-00 00:00:00";
  CivilTime c = zone.ToCivil(t);
  return DateAndTime(c) + Fraction(c.nanosecond, 3);
}

Result<SystemTime> ParseTimeText(std::string_view text, const Zone& zone) {
  auto invalid = [&] {
    return Error::Plain(fmt::format("invalid time text \"{}\"", text.substr(0, 64)));
  };
  CivilTime c;
  c.year = Digits(text, 0, 4);
  c.month = static_cast<int>(Digits(text, 5, 2));
  c.day = static_cast<int>(Digits(text, 8, 2));
  if (text.size() < 10 || text[4] != '-' || text[7] != '-' || c.year < 0 || c.month < 0 ||
      c.day < 0) {
    return invalid();
  }
  if (text.size() > 10) {
    // Past the date, the full " HH:MM:SS" is required; "2024-08-06 02:53" has 16 characters and is
    // refused.
    if (text.size() < 19 || text[10] != ' ' || text[13] != ':' || text[16] != ':') {
      return invalid();
    }
    c.hour = static_cast<int>(Digits(text, 11, 2));
    c.minute = static_cast<int>(Digits(text, 14, 2));
    c.second = static_cast<int>(Digits(text, 17, 2));
    if (c.hour < 0 || c.minute < 0 || c.second < 0) return invalid();
    if (text.size() > 19) {
      std::string_view frac = text.substr(20);
      if (text[19] != '.' || frac.empty() || frac.size() > 9) return invalid();
      int64_t v = Digits(frac, 0, frac.size());
      if (v < 0) return invalid();
      // Scales the fraction to nanoseconds: "12" is read as 12 and multiplied by ten seven times,
      // giving 120000000.
      for (size_t i = frac.size(); i < 9; ++i) v *= 10;
      c.nanosecond = v;
    }
  }
  // Must come before the range checks, which would reject month 0 and day 0.
  if (c == CivilTime{}) return kZeroTime;
  if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > 31 || c.hour > 23 || c.minute > 59 ||
      c.second > 59) {
    return invalid();
  }
  Result<SystemTime> t = zone.FromCivil(c);
  if (!t.ok()) return Error::Plain(fmt::format("time \"{}\" is out of range", text));
  return t;
}

SystemTime TruncateTime(SystemTime t, frame::Duration unit) {
  if (unit.count() <= 0 || t == kZeroTime) return t;
  // January 1 of year 1 lies 62135596800 s before the epoch.
  constexpr __int128 kYearOneNanos = static_cast<__int128>(62135596800) * 1'000'000'000;
  __int128 since_year_one =
      static_cast<__int128>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count()) +
      kYearOneNanos;
  __int128 rest = since_year_one % unit.count();
  if (rest < 0) rest += unit.count();
  return t - std::chrono::nanoseconds{static_cast<int64_t>(rest)};
}

}  // namespace quarnel::db
