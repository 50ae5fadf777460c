// Text helpers shared by the loader's messages and key matching.
#pragma once

#include <string>
#include <string_view>

namespace quarnel::frame::conf {

// `text` between double quotes with ", \ and control characters escaped (\n, \t, \x01,
// \u0085, ...), and bytes that are not valid UTF-8 written as \xNN: the %q of messages.
std::string Quote(std::string_view text);

// ASCII lower case; configuration keys are ASCII, so this is the key-matching rule.
std::string Lower(std::string_view text);
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// `text` as a JSON string literal, quotes included.
std::string JsonQuote(std::string_view text);

}  // namespace quarnel::frame::conf
