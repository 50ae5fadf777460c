// Text helpers: the quoting of texts in messages, the mask of secrets in them and ASCII
// case rules.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::frame {

// What a printed text shows in place of a secret (a password, a header value).
inline constexpr std::string_view kSecretMask = "******";

// `text` between double quotes with ", \ and control characters escaped (\n, \t, \x01,
// \u0085, ...), and bytes that are not valid UTF-8 written as \xNN.
std::string Quote(std::string_view text);

// Decodes %XX escapes (either case). Nullopt for a "%" not followed by two hex digits,
// whose offset is stored in `bad` when given.
std::optional<std::string> PercentDecode(std::string_view text, size_t* bad = nullptr);

// ASCII lower case; configuration keys are ASCII, so this is the key-matching rule.
std::string Lower(std::string_view text);
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace quarnel::frame
