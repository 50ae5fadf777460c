// Time zones of the DSN key `loc`: the zone in which timestamps are sent, read and shown in
// the SQL log. UTC needs no data; "Local" follows the host's C library (TZ, /etc/localtime);
// any other name is looked up in the host's zone database.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "frame/base/local_time.h"
#include "frame/core/clock.h"
#include "frame/core/result.h"

namespace date {
class time_zone;
}

namespace quarnel::db {

using frame::CivilTime;

class Zone {
 public:
  static Zone Utc();
  static Zone Local();
  // "UTC", "Local" or a zone-database name such as "Asia/Shanghai". Fails with
  // "unknown time zone " and the name.
  static frame::Result<Zone> Load(std::string_view name);

  // The name the zone was loaded by.
  const std::string& name() const { return name_; }

  // What clocks in this zone show at `t`.
  CivilTime ToCivil(frame::SystemTime t) const;
  // The instant at which clocks in this zone show `civil` (the earlier one when the reading
  // occurs twice). Fails when the instant lies outside the range of frame::SystemTime.
  frame::Result<frame::SystemTime> FromCivil(const CivilTime& civil) const;

 private:
  enum class Kind { kUtc, kLocal, kNamed };
  Zone(Kind kind, std::string name, const date::time_zone* tz)
      : kind_(kind), name_(std::move(name)), tz_(tz) {}

  // Offset from UTC, in seconds, of the zone's clocks at `utc_seconds`.
  int64_t OffsetAt(int64_t utc_seconds) const;

  Kind kind_;
  std::string name_;
  const date::time_zone* tz_;  // zone database entry of a named zone; lives forever
};

}  // namespace quarnel::db
