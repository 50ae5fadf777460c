// Timestamps of log lines: local civil time and layouts in reference-moment notation.
//
// A layout shows how the reference moment, Monday 2 January 2006 15:04:05.999999999 in the
// zone -07:00 (abbreviated MST), is to be written; each element of that moment stands for the
// same element of the time being formatted, and everything else is copied as it is. Elements:
//   year 2006 06 · month 01 1 Jan January · day 02 2 _2 · day of year 002 __2 ·
//   weekday Mon Monday · hour 15 03 3 · minute 04 4 · second 05 5 · PM pm ·
//   zone -0700 -07:00 -07 -070000 -07:00:00, the same with Z (writing Z for offset zero), MST ·
//   fraction .000 or ,000 (fixed digits) and .999 or ,999 (trailing zeros dropped).
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frame/base/local_time.h"
#include "frame/core/clock.h"

namespace quarnel::frame::log {

// A layout compiled once, formatted many times; immutable and safe to share.
class TimeLayout {
 public:
  // The default layout: RFC 3339 with milliseconds, "Z" for offset zero.
  static constexpr std::string_view kDefault = "2006-01-02T15:04:05.000Z07:00";

  explicit TimeLayout(std::string_view layout);

  void AppendTo(fmt::memory_buffer& out, const CivilTime& t) const;
  std::string Format(const CivilTime& t) const;

  // Appends `t` in the local zone. The text of everything but the fractions is kept per
  // thread for the current second, so most lines copy it and write only the fractions.
  void AppendLocal(fmt::memory_buffer& out, SystemTime t) const;

  const std::string& layout() const { return layout_; }
  // True when every text it writes is written as a JSON string as it is (JsonVerbatim): its
  // literal parts are plain ASCII, and its elements are digits, names and signs.
  bool JsonVerbatim() const { return json_verbatim_; }

  enum class Element : uint8_t;  // the kinds of element, private to the .cpp

 private:
  struct Chunk {
    Element element;
    uint8_t digits = 0;   // fractions: how many
    char separator = 0;   // fractions: '.' or ','
    std::string literal;  // text copied before the element
  };
  static void Append(fmt::memory_buffer& out, const Chunk& chunk, const CivilTime& t);
  static bool IsFraction(const Chunk& chunk);

  uint64_t id_;  // unique per layout object, keys the per-thread text cache
  // Nanoseconds in the finest fraction the layout writes (1e9 when it writes none).
  int64_t fraction_unit_ = 1;
  std::string layout_;
  std::vector<Chunk> chunks_;
  bool json_verbatim_ = false;
};

}  // namespace quarnel::frame::log
