// Readers of the scalar types a key can have: whole numbers, floats and duration texts, and
// the numeric ranges keys can be limited to. Messages name the value, not the key; the
// binder adds the key's path in front.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "frame/core/result.h"

namespace quarnel::frame::conf {

// A number written as a whole decimal number, optionally signed, within the type's bounds.
Result<int64_t> ReadInt64(std::string_view spelling);
Result<uint32_t> ReadUint32(std::string_view spelling);

// Any decimal number spelling (exponent, "inf" and "nan" included) within float64 range.
Result<double> ReadFloat(std::string_view spelling);

// A number range written "[lo:hi)": "[" and "]" include the bound, "(" and ")" exclude it,
// an empty bound is unlimited.
struct NumberRange {
  std::optional<long double> lo, hi;
  bool lo_included = true, hi_included = true;

  static std::optional<NumberRange> Parse(std::string_view text);
  bool Contains(long double value) const;  // NaN is in no range
};

}  // namespace quarnel::frame::conf
