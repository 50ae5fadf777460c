/*
 * Supports the building of descriptions: one function reports whether a key has attributes, the
 * other aborts the process on a misused one.
 */
#include "frame/conf/schema.h"

#include <cstdio>
#include <cstdlib>

namespace quarnel::frame::conf {

bool KeySpec::HasAttributes() const {
  // OptionalWith needs no test of its own, since it also sets optional.
  return default_value.has_value() || optional || !options.empty() || range.has_value() || inherit;
}

void CheckDescription(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "settings description misuses an attribute: %s\n", what);
  std::abort();
}

}  // namespace quarnel::frame::conf
