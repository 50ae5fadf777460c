/*
 * Translates between instants and calendar readings for UTC, the host's zone and named zones. Both
 * directions work on whole seconds and carry the nanoseconds separately. Going out, the zone's
 * offset is added and the sum is read as if it were UTC; coming back, the reading is taken as UTC
 * and the offset removed, except that the host's zone leaves this to mktime.
 */
#include "common/db/zone.h"

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include <ctime>
#include <limits>
#include <stdexcept>

namespace quarnel::db {

using frame::Error;
using frame::Result;
using frame::SystemTime;

namespace {

// Division in C++ cuts towards zero; this rounds down. One second before the epoch is day -1 with
// 86399 s left, so it reads 23:59:59.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The UTC calendar reading of a count of seconds since the epoch.
CivilTime CivilFromSeconds(int64_t seconds) {
  int64_t days = FloorDiv(seconds, 86400);
  int64_t rest = seconds - days * 86400;
  date::year_month_day ymd{date::sys_days{date::days{days}}};
  CivilTime c;
  c.year = static_cast<int>(ymd.year());
  c.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  c.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  c.hour = static_cast<int>(rest / 3600);
  c.minute = static_cast<int>(rest / 60 % 60);
  c.second = static_cast<int>(rest % 60);
  return c;
}

// Seconds since the epoch of a reading taken as UTC.
int64_t SecondsFromCivil(const CivilTime& c) {
  date::year_month_day ymd{date::year{static_cast<int>(c.year)},
                           date::month{static_cast<unsigned>(c.month)},
                           date::day{static_cast<unsigned>(c.day)}};
  int64_t days = date::sys_days{ymd}.time_since_epoch().count();
  return days * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
}

Result<SystemTime> FromSecondsAndNanos(int64_t seconds, int64_t nanos) {
  // The limit is 9223372035 s either way. Taking one second off the 64-bit maximum leaves room for
  // the nanoseconds added below.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 1'000'000'000 - 1;
  if (seconds > kMax || seconds < -kMax) {
    return Error::Plain(fmt::format("time {} s from the epoch is out of range", seconds));
  }
  return SystemTime{std::chrono::seconds{seconds} + std::chrono::nanoseconds{nanos}};
}

}  // namespace

Zone Zone::Utc() { return Zone(Kind::kUtc, "UTC", nullptr); }

Zone Zone::Local() { return Zone(Kind::kLocal, "Local", nullptr); }

Result<Zone> Zone::Load(std::string_view name) {
  if (name == "" || name == "UTC") return Utc();
  if (name == "Local") return Local();
  // locate_zone reports an unknown name by throwing; here that becomes an Error. The pointer it
  // returns belongs to the library's zone database, so Zone does not free it.
  try {
    const date::time_zone* tz = date::locate_zone(name);
    return Zone(Kind::kNamed, std::string(name), tz);
  } catch (const std::exception&) {
    return Error::Plain(fmt::format("unknown time zone {}", name));
  }
}

// Seconds to add to UTC, so zones east of Greenwich are positive: 28800 for Asia/Shanghai. The
// argument must be a UTC count, not a local one.
int64_t Zone::OffsetAt(int64_t utc_seconds) const {
  switch (kind_) {
    case Kind::kUtc:
      return 0;
    case Kind::kLocal: {
      std::time_t t = static_cast<std::time_t>(utc_seconds);
      std::tm tm{};
      if (localtime_r(&t, &tm) == nullptr) return 0;
      return tm.tm_gmtoff;
    }
    case Kind::kNamed:
      return tz_->get_info(date::sys_seconds{std::chrono::seconds{utc_seconds}}).offset.count();
  }
  return 0;
}

CivilTime Zone::ToCivil(SystemTime t) const {
  auto since = t.time_since_epoch();
  // Flooring keeps the nanoseconds non-negative before the epoch: -1.5 s splits into -2 s and
  // 500000000 ns.
  int64_t seconds = std::chrono::floor<std::chrono::seconds>(since).count();
  int64_t nanos = (since - std::chrono::seconds{seconds}).count();
  CivilTime c = CivilFromSeconds(seconds + OffsetAt(seconds));
  c.nanosecond = nanos;
  return c;
}

Result<SystemTime> Zone::FromCivil(const CivilTime& civil) const {
  if (civil.year < -100000 || civil.year > 100000) {
    return Error::Plain(fmt::format("year {} is out of range", civil.year));
  }
  int64_t local = SecondsFromCivil(civil);
  int64_t utc = local;
  switch (kind_) {
    case Kind::kUtc:
      break;
    case Kind::kLocal: {
      std::tm tm{};
      // std::tm counts years from 1900 and months from 0, so August 2024 is 124 and 7. The -1 in
      // tm_isdst leaves it to the C library to decide whether daylight saving applies.
      tm.tm_year = static_cast<int>(civil.year - 1900);
      tm.tm_mon = civil.month - 1;
      tm.tm_mday = civil.day;
      tm.tm_hour = civil.hour;
      tm.tm_min = civil.minute;
      tm.tm_sec = civil.second;
      tm.tm_isdst = -1;
      utc = static_cast<int64_t>(std::mktime(&tm));
      break;
    }
    case Kind::kNamed: {
      date::local_seconds ls{std::chrono::seconds{local}};
      auto info = tz_->get_info(ls);
      // When clocks change, `first` is the offset before the change. New York's 01:30 on
      // 2024-11-03 occurs twice and is taken as the earlier, 05:30 UTC; the skipped 02:30 on
      // 2024-03-10 becomes 07:30 UTC, which reads back as 03:30.
      utc = local - info.first.offset.count();
      break;
    }
  }
  return FromSecondsAndNanos(utc, civil.nanosecond);
}

}  // namespace quarnel::db
