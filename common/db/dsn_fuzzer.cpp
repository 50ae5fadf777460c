// Any DSN text yields a record or an error message, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/db/dsn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  quarnel::frame::Result<quarnel::db::Dsn> dsn = quarnel::db::ParseDsn(text);
  if (!dsn.ok() && dsn.error().text().empty()) __builtin_trap();  // every error says why
  return 0;
}
