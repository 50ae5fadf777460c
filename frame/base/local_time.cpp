/*
 * Turns instants into local calendar fields and text. LocalCivil splits the instant into whole
 * seconds and nanoseconds, and calls localtime_r only when the second or the zone generation
 * differs from its thread's cached one. ForgetLocalZone raises that shared generation, so each
 * thread's cached result stops matching.
 */
#include "frame/base/local_time.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>

namespace quarnel::frame {
namespace {

std::atomic<uint32_t> g_zone_generation{0};

struct ZoneCache {
  // SplitSeconds cannot produce this value, so a thread's first lookup misses.
  int64_t second = INT64_MIN;
  uint32_t generation = 0;
  CivilTime civil;
};

}  // namespace

std::pair<int64_t, int> SplitSeconds(SystemTime t) {
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t second = ns / 1'000'000'000;
  int64_t rest = ns % 1'000'000'000;
  // Division rounds toward zero, so instants before 1970 need a step down: -1 ns gives 0 and -1,
  // corrected to second -1 and 999,999,999 ns.
  if (rest < 0) {
    rest += 1'000'000'000;
    --second;
  }
  return {second, static_cast<int>(rest)};
}

CivilTime LocalCivil(SystemTime t) {
  auto [second, rest] = SplitSeconds(t);
  thread_local ZoneCache cache;
  uint32_t generation = LocalZoneGeneration();
  if (cache.second != second || cache.generation != generation) {
    time_t tt = static_cast<time_t>(second);
    struct tm tm {};
    localtime_r(&tt, &tm);
    CivilTime& c = cache.civil;
    c.year = tm.tm_year + 1900;
    c.month = tm.tm_mon + 1;
    c.day = tm.tm_mday;
    c.yday = tm.tm_yday + 1;
    c.weekday = tm.tm_wday;
    c.hour = tm.tm_hour;
    c.minute = tm.tm_min;
    c.second = tm.tm_sec;
    c.offset = static_cast<int>(tm.tm_gmtoff);
    std::memset(c.zone, 0, sizeof c.zone);
    if (tm.tm_zone != nullptr) std::strncpy(c.zone, tm.tm_zone, sizeof c.zone - 1);
    cache.second = second;
    cache.generation = generation;
  }
  // The cached fields serve the whole second, so the nanoseconds go into the copy.
  CivilTime result = cache.civil;
  result.nanosecond = rest;
  return result;
}

void ForgetLocalZone() {
  // localtime_r is not required to reread the zone settings itself.
  tzset();
  g_zone_generation.fetch_add(1, std::memory_order_relaxed);
}

uint32_t LocalZoneGeneration() { return g_zone_generation.load(std::memory_order_relaxed); }

std::string DateTimeText(SystemTime t) {
  CivilTime c = LocalCivil(t);
  // The fixed layout below has four places for the year; 10000 would lose its first digit.
  if (c.year < 0 || c.year > 9999) {
    return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour,
                       c.minute, c.second);
  }
  // Every SQL log record starts with this text: digits placed by hand cost a tenth of a
  // formatted text.
  char text[] = "0000/00/00 00:00:00";
  auto put = [&text](int at, int value, int width) {
    // Fills from the right, dividing by ten: put(5, 7, 2) writes 7 at index 6, then 0 at index 5.
    for (int i = at + width - 1; i >= at; --i, value /= 10)
      text[i] = static_cast<char>('0' + value % 10);
  };
  put(0, c.year, 4);
  put(5, c.month, 2);
  put(8, c.day, 2);
  put(11, c.hour, 2);
  put(14, c.minute, 2);
  put(17, c.second, 2);
  return std::string(text, sizeof text - 1);
}

}  // namespace quarnel::frame
