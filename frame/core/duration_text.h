// Duration texts: one or more decimal numbers, each with an optional fraction and a unit.
#pragma once

#include <string_view>

#include "frame/core/clock.h"
#include "frame/core/result.h"

namespace quarnel::frame {

// Reads "500ms", "1.5s", "-1m30s": one or more decimal numbers, each with an optional
// fraction and a unit (ns, us, µs, ms, s, m, h), with an optional sign in front. The text
// "0" alone (optionally signed) is zero. Fractions below a nanosecond are cut off; the
// arithmetic is exact up to the bounds of a signed 64-bit count of nanoseconds. Fails with
// "invalid duration %q", "missing unit in duration %q" or "unknown unit %q in duration %q".
Result<Duration> ParseDuration(std::string_view text);

}  // namespace quarnel::frame
