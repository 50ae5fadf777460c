// Go-style quoting of texts for messages (the %q of the system's message formats).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarnel::frame {

// `text` between double quotes with ", \ and control characters escaped (\n, \t, \x01,
// \u0085, ...), and bytes that are not valid UTF-8 written as \xNN.
std::string Quote(std::string_view text);

// Decodes one UTF-8 sequence at the start of `text`; returns its length, or 0 when the
// bytes there are not a valid, shortest-form sequence.
size_t DecodeUtf8(std::string_view text, char32_t& code);

}  // namespace quarnel::frame
