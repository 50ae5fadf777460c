// Elapsed times in the compact unit form that log lines use, such as 850µs, 12.5ms or 1m3.2s.
#pragma once

#include <string>

#include "frame/core/clock.h"

namespace quarnel::frame::log {

// `d` as the largest fitting unit with every significant fraction digit and no trailing
// zeros: below one second a single unit (ns, µs or ms: 850µs, 12.5ms); from one second on
// hours, minutes and seconds, leading zero units left out (3.2s, 1m3.2s, 2h0m5s). Zero is
// 0s; a negative duration has a leading minus.
std::string CompactDuration(Duration d);

}  // namespace quarnel::frame::log
