// What the profiling routes read from a request: the profile's length from the "seconds"
// query value and the addresses of the symbol route's list. Both are outside input from
// whoever reaches the port, so every text has a defined reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quarnel::frame::endpoints {

inline constexpr int kDefaultProfileSeconds = 30;
inline constexpr int kMaxProfileSeconds = 60;

// Seconds from the "seconds" query value: absent, unreadable or not positive gives the
// default; above kMaxProfileSeconds is refused (nullopt).
std::optional<int> ProfileSeconds(std::string_view text);

// An address as "0x1f", "017" or "31"; 0 for anything else.
uintptr_t ParseAddress(std::string_view word);

// The non-zero addresses of a "+"-separated list, in order.
std::vector<uintptr_t> SymbolAddresses(std::string_view list);

}  // namespace quarnel::frame::endpoints
