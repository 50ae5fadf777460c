// What a log line is made of: its kind, the level name written for it, and its fields.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarnel::frame::log {

// The seven kinds of line. Each has a level name, a threshold rule and an output.
enum class Kind : uint8_t { kDebug, kInfo, kError, kSlow, kStat, kStack, kSevere };
inline constexpr int kKindCount = 7;

// The threshold values, lowest first.
enum class Level : uint8_t { kDebug, kInfo, kError, kSevere };

// The level name written into a line: stack lines say "error", severe lines "fatal".
constexpr std::string_view LevelName(Kind kind) {
  switch (kind) {
    case Kind::kDebug:
      return "debug";
    case Kind::kInfo:
      return "info";
    case Kind::kError:
    case Kind::kStack:
      return "error";
    case Kind::kSlow:
      return "slow";
    case Kind::kStat:
      return "stat";
    case Kind::kSevere:
      return "fatal";
  }
  return "";
}

// One field of an entry: a key and a text or boolean value. Views only: a field lives no
// longer than the statement that writes its line.
struct Field {
  std::string_view key;
  std::string_view text;
  bool is_bool = false;
  bool boolean = false;
  // The text needs no escaping in a JSON line (JsonVerbatim): it is copied as it is.
  bool verbatim = false;

  static Field Text(std::string_view key, std::string_view value) { return {key, value}; }
  // For texts the writer makes itself of digits, hex and plain ASCII (a duration, an id):
  // the caller vouches that JsonVerbatim(value) holds.
  static Field Verbatim(std::string_view key, std::string_view value) {
    return {key, value, false, false, true};
  }
  static Field Bool(std::string_view key, bool value) { return {key, {}, true, value}; }
};

}  // namespace quarnel::frame::log
