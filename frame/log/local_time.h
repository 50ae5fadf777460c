// Local civil time: a moment broken down in the process's time zone, cached per thread
// for the current second.
#pragma once

#include <cstdint>
#include <utility>

#include "frame/core/clock.h"

namespace quarnel::frame::log {

// One moment broken down in a time zone.
struct CivilTime {
  int year = 0;
  int month = 1;    // 1..12
  int day = 1;      // 1..31
  int yday = 1;     // 1..366
  int weekday = 0;  // 0 = Sunday
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanosecond = 0;
  int offset = 0;      // seconds east of UTC
  char zone[16] = {};  // abbreviation, such as "CST"; may be empty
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

}  // namespace quarnel::frame::log
