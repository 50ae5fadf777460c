/*
 * Formats an attribute value by its held type, with bool handled before the numeric branch.
 */
#include "platform/otel/exporters/attribute_text.h"

#include <charconv>

namespace otel::exporter {

std::string AttributeText(const common::AttributeValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::string_view>) {
          return std::string(v);
        } else {
          // Enough for any 64-bit integer or shortest double; to_chars adds no terminator, hence
          // the pointer pair.
          char buf[32];
          auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
          return std::string(buf, end);
        }
      },
      value);
}

}  // namespace otel::exporter
