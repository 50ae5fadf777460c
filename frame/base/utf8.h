// UTF-8: the one decoder of the process.
#pragma once

#include <cstddef>
#include <string_view>

namespace quarnel::frame {

// Decodes the UTF-8 sequence at the start of `text`: returns its length and sets `code`, or
// returns 0 when the bytes there are not one valid, shortest-form sequence (an empty text, a
// stray continuation byte, a cut sequence, an overlong form, a surrogate, a value above
// U+10FFFF).
size_t DecodeUtf8(std::string_view text, char32_t& code);

}  // namespace quarnel::frame
