#include "platform/otel/exporters/time_text.h"

#include <cstdio>
#include <ctime>

namespace otel::exporter {

std::string Rfc3339Nano(SystemTime t) {
  int64_t nanos = UnixNanos(t);
  int64_t seconds = nanos / 1'000'000'000;
  int64_t fraction = nanos % 1'000'000'000;
  if (fraction < 0) {
    fraction += 1'000'000'000;
    --seconds;
  }
  std::time_t at = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&at, &local);
  char zone[16] = "Z";
  if (local.tm_gmtoff != 0) {
    int minutes = static_cast<int>(local.tm_gmtoff / 60);
    char sign = minutes < 0 ? '-' : '+';
    minutes = minutes < 0 ? -minutes : minutes;
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", sign, minutes / 60 % 100, minutes % 60);
  }
  char out[64];
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%09lld%s", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<long long>(fraction), zone);
  return out;
}

}  // namespace otel::exporter
