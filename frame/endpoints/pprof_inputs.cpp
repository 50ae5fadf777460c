/*
 * Turns request text into numbers without throwing. A profile length is either usable, replaced by
 * the default or refused, while an address that cannot be read becomes 0, which the list reader
 * drops.
 */
#include "frame/endpoints/pprof_inputs.h"

#include <charconv>

namespace quarnel::frame::endpoints {

std::optional<int> ProfileSeconds(std::string_view text) {
  int seconds = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // An out-of-range number must get past this test: "5s" stops at the s and takes the default,
  // while twenty nines are consumed whole and refused below.
  if (text.empty() || ec == std::errc::invalid_argument || end != text.data() + text.size() ||
      (ec == std::errc() && seconds <= 0)) {
    return kDefaultProfileSeconds;
  }
  if (ec != std::errc() || seconds > kMaxProfileSeconds) return std::nullopt;
  return seconds;
}

uintptr_t ParseAddress(std::string_view word) {
  int base = 10;
  if (word.starts_with("0x") || word.starts_with("0X")) {
    base = 16;
    // A bare "0x" leaves an empty word, which from_chars rejects, so the result is 0.
    word.remove_prefix(2);
  } else if (word.size() > 1 && word.front() == '0') {
    base = 8;
    word.remove_prefix(1);
  }
  uintptr_t value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, base);
  if (ec != std::errc() || end != word.data() + word.size()) return 0;
  return value;
}

std::vector<uintptr_t> SymbolAddresses(std::string_view list) {
  std::vector<uintptr_t> addresses;
  while (!list.empty()) {
    size_t plus = list.find('+');
    std::string_view word = list.substr(0, plus);
    list = plus == std::string_view::npos ? std::string_view() : list.substr(plus + 1);
    if (uintptr_t address = ParseAddress(word); address != 0) addresses.push_back(address);
  }
  return addresses;
}

}  // namespace quarnel::frame::endpoints
