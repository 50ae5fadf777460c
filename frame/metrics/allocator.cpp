/*
 * Finds two tcmalloc entry points by name in the running process and wraps their answers in
 * optionals. The lookup runs once, on first use, and its result is shared by the three public
 * functions. A symbol that is not found stays null, which callers see as an absent value.
 */
#include "frame/metrics/allocator.h"

#include <dlfcn.h>

namespace quarnel::frame::metrics {
namespace {

using GetNumericPropertyFn = int (*)(const char*, size_t*);
using GetStatsFn = void (*)(char*, int);

struct Entries {
  GetNumericPropertyFn get_numeric_property = nullptr;
  GetStatsFn get_stats = nullptr;
};

const Entries& Lookup() {
  static const Entries entries = [] {
    Entries e;
    e.get_numeric_property = reinterpret_cast<GetNumericPropertyFn>(
        dlsym(RTLD_DEFAULT, "MallocExtension_GetNumericProperty"));
    e.get_stats = reinterpret_cast<GetStatsFn>(dlsym(RTLD_DEFAULT, "MallocExtension_GetStats"));
    return e;
  }();
  return entries;
}

}  // namespace

bool TcmallocPresent() { return Lookup().get_numeric_property != nullptr; }

std::optional<size_t> TcmallocProperty(const char* name) {
  auto get = Lookup().get_numeric_property;
  size_t value = 0;
  // A zero return means the property is unknown, which keeps it apart from a known property whose
  // value is 0.
  if (get == nullptr || get(name, &value) == 0) return std::nullopt;
  return value;
}

std::optional<std::string> TcmallocStats() {
  auto get = Lookup().get_stats;
  if (get == nullptr) return std::nullopt;
  std::string text(64 * 1024, '\0');
  get(text.data(), static_cast<int>(text.size()));
  text.resize(text.find('\0'));
  return text;
}

}  // namespace quarnel::frame::metrics
