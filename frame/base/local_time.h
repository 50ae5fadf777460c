// Local civil time: a moment broken down in the process's time zone, cached per thread
// for the current second.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

namespace quarnel::frame {

using SystemTime = std::chrono::system_clock::time_point;

// One moment broken down in a time zone: what the zone's clocks show. All zero is no
// moment at all (the database's zero time).
struct CivilTime {
  int year = 0;
  int month = 0;    // 1..12
  int day = 0;      // 1..31
  int yday = 0;     // 1..366, when known
  int weekday = 0;  // 0 = Sunday, when known
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanosecond = 0;
  int offset = 0;      // seconds east of UTC, when known
  char zone[16] = {};  // abbreviation, such as "CST"; may be empty

  bool operator==(const CivilTime&) const = default;
};

// `t` in the process's local time zone. The broken-down second is cached per thread, so
// lines written within one second pay for the zone conversion once.
CivilTime LocalCivil(SystemTime t);

// Drops the cached conversions of every thread; call after changing TZ (tests only).
void ForgetLocalZone();

// Changes whenever ForgetLocalZone runs; caches of zone-dependent text compare it.
uint32_t LocalZoneGeneration();

// Whole seconds since the epoch (rounded down) and the nanoseconds past them.
std::pair<int64_t, int> SplitSeconds(SystemTime t);

// `t` in local time as "2006/01/02 15:04:05": the prefix of the process's start-failure
// messages, the SQL log's records and the log facility's own failure reports.
std::string DateTimeText(SystemTime t);

}  // namespace quarnel::frame
