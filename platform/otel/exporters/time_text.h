// Time texts and units the exporters write.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace otel::exporter {

using SystemTime = std::chrono::system_clock::time_point;

// 2024-03-05T14:07:09.123456789+08:00 in local time ("Z" for a zero offset).
std::string Rfc3339Nano(SystemTime t);

inline int64_t UnixNanos(SystemTime t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
inline int64_t UnixMicros(SystemTime t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

}  // namespace otel::exporter
