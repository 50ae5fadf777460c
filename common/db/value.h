// A value bound to a "?" of a statement.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "frame/core/clock.h"

namespace quarnel::db {

class Value {
 public:
  // NULL, a signed or unsigned 64-bit integer, a double, a text (any bytes, NUL included)
  // or a timestamp (`kZeroTime` is the zero timestamp).
  using Rep =
      std::variant<std::monostate, int64_t, uint64_t, double, std::string, frame::SystemTime>;

  Value() = default;        // NULL
  Value(std::nullptr_t) {}  // NOLINT
  Value(std::nullopt_t) {}  // NOLINT
  template <std::integral T>
  Value(T v) {  // NOLINT: implicit so that parameter lists read as plain values
    if constexpr (std::is_same_v<T, bool>) {
      rep_ = int64_t{v ? 1 : 0};
    } else if constexpr (std::is_signed_v<T>) {
      rep_ = static_cast<int64_t>(v);
    } else {
      rep_ = static_cast<uint64_t>(v);
    }
  }
  Value(double v) : rep_(v) {}                         // NOLINT
  Value(std::string v) : rep_(std::move(v)) {}         // NOLINT
  Value(std::string_view v) : rep_(std::string(v)) {}  // NOLINT
  Value(const char* v) : rep_(std::string(v)) {}       // NOLINT
  Value(frame::SystemTime v) : rep_(v) {}              // NOLINT
  // An absent timestamp is NULL.
  Value(const std::optional<frame::SystemTime>& v) {  // NOLINT
    if (v) rep_ = *v;
  }

  bool is_null() const { return std::holds_alternative<std::monostate>(rep_); }
  const Rep& rep() const { return rep_; }

 private:
  Rep rep_;
};

// The values of a statement's "?", left to right.
using Params = std::vector<Value>;

}  // namespace quarnel::db
