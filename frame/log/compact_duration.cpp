#include "frame/log/compact_duration.h"

#include <fmt/format.h>

#include <cstdint>

namespace quarnel::frame::log {
namespace {

// ".xyz" for the `digits` fraction digits of `value` (value < 10^digits), trailing zeros
// dropped; nothing when the fraction is zero.
void AppendFraction(std::string& out, uint64_t value, int digits) {
  if (value == 0) return;
  std::string text = fmt::format("{:0{}}", value, digits);
  text.erase(text.find_last_not_of('0') + 1);
  out += '.';
  out += text;
}

}  // namespace

std::string CompactDuration(Duration d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string out = ns < 0 ? "-" : "";
  // Negating through unsigned keeps the most negative value representable.
  uint64_t u = ns < 0 ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);

  if (u < 1'000'000'000) {
    struct Unit {
      uint64_t below;  // the unit serves values under this many nanoseconds
      uint64_t size;   // nanoseconds per unit
      int digits;      // fraction digits
      const char* name;
    };
    static constexpr Unit kUnits[] = {
        {1'000, 1, 0, "ns"}, {1'000'000, 1'000, 3, "µs"}, {1'000'000'000, 1'000'000, 6, "ms"}};
    for (const Unit& unit : kUnits) {
      if (u >= unit.below) continue;
      out += fmt::format("{}", u / unit.size);
      AppendFraction(out, u % unit.size, unit.digits);
      out += unit.name;
      break;
    }
    return out;
  }

  uint64_t seconds = u / 1'000'000'000;
  uint64_t hours = seconds / 3600;
  uint64_t minutes = seconds / 60 % 60;
  if (hours > 0) {
    out += fmt::format("{}h{}m", hours, minutes);
  } else if (minutes > 0) {
    out += fmt::format("{}m", minutes);
  }
  out += fmt::format("{}", seconds % 60);
  AppendFraction(out, u % 1'000'000'000, 9);
  out += 's';
  return out;
}

}  // namespace quarnel::frame::log
