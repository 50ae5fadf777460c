/*
 * Turns value texts from a DSN into bools, integers and decoded strings, or into a plain error
 * that shows the offending text.
 */
#include "common/db/dsn_values.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

namespace quarnel::db {

using frame::Error;
using frame::Result;

Result<bool> ParseBool(std::string_view text) {
  if (text == "1" || text == "true" || text == "TRUE" || text == "True") return true;
  if (text == "0" || text == "false" || text == "FALSE" || text == "False") return false;
  return Error::Plain(fmt::format("invalid bool value: {}", text));
}

Result<int64_t> ParseInt(std::string_view text) {
  std::string_view s = text;
  // from_chars accepts "-" but not "+", so a leading plus is dropped; `text` stays whole for the
  // message.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Partial matches fail too: "12x" stops at "x". A number beyond int64_t sets `ec`.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) {
    return Error::Plain(fmt::format("invalid int value: {}", text));
  }
  return value;
}

Result<std::string> PercentDecode(std::string_view text) {
  size_t bad = 0;
  std::optional<std::string> out = frame::PercentDecode(text, &bad);
  if (!out) {
    // For "db%4" `bad` is 2, and substr clips at the end, giving "%4".
    return Error::Plain(fmt::format("invalid URL escape {}", frame::Quote(text.substr(bad, 3))));
  }
  return std::move(*out);
}

}  // namespace quarnel::db
