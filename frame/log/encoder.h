// The two line layouts, JSON and plain. Pure functions of their inputs, so the exact bytes of
// a line can be pinned down in tests without the process-wide facility.
#pragma once

#include <fmt/format.h>

#include <span>
#include <string_view>

#include "frame/log/entry.h"

namespace quarnel::frame::log {

enum class Encoding : uint8_t { kJson, kPlain };

// Appends one whole line, ending with a line break.
//
// `fields` are in the order the kind adds them; a later field replaces an earlier one of the
// same key. JSON: one object whose keys ("@timestamp", "level", "content" and the fields,
// the first three replacing fields of the same name) are in ascending byte order. Plain:
// time, tab, " level " (wrapped in a colour sequence when `colour`), tab, the message as it
// is, then a tab and key=value per field.
//
// At most kMaxFields distinct fields are written; the facility never adds more. Verbatim
// fields, and the time when `time_verbatim`, are copied into a JSON line without escaping.
inline constexpr size_t kMaxFields = 8;
void EncodeLine(fmt::memory_buffer& out, Encoding encoding, bool colour, std::string_view time,
                Kind kind, std::string_view content, std::span<const Field> fields,
                bool time_verbatim = false);

}  // namespace quarnel::frame::log
