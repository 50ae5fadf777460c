// Timestamp texts exchanged with the server and shown in the SQL log.
//
// A timestamp is a frame::SystemTime. `kZeroTime` stands for the zero timestamp, which the
// server writes as 0000-00-00: it is sent as "0000-00-00", shown as '0000-00-00 00:00:00'
// and is what a zero DATETIME reads as.
#pragma once

#include <string>
#include <string_view>

#include "common/db/zone.h"
#include "frame/core/clock.h"
#include "frame/core/result.h"

namespace quarnel::db {

inline constexpr frame::SystemTime kZeroTime = frame::SystemTime::min();

// The text a timestamp value is sent as: the reading in `zone` as YYYY-MM-DD HH:MM:SS, then
// "." and up to nine fraction digits without trailing zeros (nothing for a whole second);
// the date alone at exactly midnight; "0000-00-00" for the zero timestamp.
std::string FormatTimeParam(frame::SystemTime t, const Zone& zone);

// How the SQL log shows a timestamp (without quotes): the reading in `zone` as
// YYYY-MM-DD HH:MM:SS, then "." and the milliseconds without trailing zeros (nothing when
// they are zero); "0000-00-00 00:00:00" for the zero timestamp.
std::string FormatTimeForLog(frame::SystemTime t, const Zone& zone);

// Reads a DATE, DATETIME or TIMESTAMP text as the server sends it (YYYY-MM-DD, optionally
// followed by " HH:MM:SS" and a fraction of up to nine digits) as a reading in `zone`. A
// reading of all zeros is the zero timestamp.
frame::Result<frame::SystemTime> ParseTimeText(std::string_view text, const Zone& zone);

// `t` rounded down to a multiple of `unit` counted from January 1 of year 1, UTC; `t`
// itself when `unit` is not positive or `t` is the zero timestamp.
frame::SystemTime TruncateTime(frame::SystemTime t, frame::Duration unit);

}  // namespace quarnel::db
