/*
 * Finds a value by scanning the entries in order, so a repeated key yields its first value.
 */
#include "platform/otel/api/baggage.h"

namespace otel::baggage {

std::optional<std::string_view> Baggage::GetValue(std::string_view key) const {
  for (const Entry& e : entries_) {
    if (e.key == key) return e.value;
  }
  return std::nullopt;
}

}  // namespace otel::baggage
