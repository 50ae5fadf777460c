// JSON strings: the one writer of the process (log lines, request JSON, reports).
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace quarnel::frame {

enum class JsonEscaping : bool {
  kStandard,  // < > & written as they are
  kHtml,      // < > & written as \u003c \u003e \u0026, safe to embed in HTML
};

// Appends `s` as a JSON string, quotes included. Escapes the quote, the backslash and control
// characters (\b \f \n \r \t short, the others as \u00xx), U+2028 and U+2029 (they end lines
// in JavaScript), and each byte that is not part of valid UTF-8 as \ufffd. DEL and valid
// non-ASCII text are written as they are.
void AppendJsonString(fmt::memory_buffer& out, std::string_view s,
                      JsonEscaping escaping = JsonEscaping::kStandard);

// True when `s` is written as a JSON string exactly as it is, between quotes: printable
// ASCII (and DEL) without the quote and the backslash.
bool JsonVerbatim(std::string_view s);

// The same, as a new string.
std::string JsonString(std::string_view s, JsonEscaping escaping = JsonEscaping::kStandard);

}  // namespace quarnel::frame
