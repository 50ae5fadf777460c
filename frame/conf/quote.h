// Text helpers shared by the loader's messages and key matching.
#pragma once

#include <string>
#include <string_view>

#include "frame/core/quote.h"

namespace quarnel::frame::conf {

// The %q of messages.
using frame::Quote;

// ASCII lower case; configuration keys are ASCII, so this is the key-matching rule.
std::string Lower(std::string_view text);
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// `text` as a JSON string literal, quotes included.
std::string JsonQuote(std::string_view text);

}  // namespace quarnel::frame::conf
