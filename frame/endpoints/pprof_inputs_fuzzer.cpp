// Any query value or symbol list a client sends has a reading: a profile length inside the
// limits or a refusal, and addresses that were written in the list.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "frame/endpoints/pprof_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quarnel::frame::endpoints;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (std::optional<int> seconds = ProfileSeconds(text)) {
    if (*seconds < 1 || *seconds > kMaxProfileSeconds) __builtin_trap();
  }
  size_t words = 1;
  for (char c : text) words += c == '+';
  const auto addresses = SymbolAddresses(text);
  if (addresses.size() > words) __builtin_trap();
  for (uintptr_t address : addresses) {
    if (address == 0) __builtin_trap();
  }
  return 0;
}
