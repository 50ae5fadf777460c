// Attribute values as callers pass them: borrowed for the duration of the call; whoever
// keeps one copies it.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>

namespace otel::common {

// A string value is a std::string_view; integers are int64_t (cast wider unsigned types).
using AttributeValue = std::variant<bool, int64_t, double, std::string_view>;
using KeyValue = std::pair<std::string_view, AttributeValue>;

}  // namespace otel::common
