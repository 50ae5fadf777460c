/*
 * Answers allocator queries through weak tcmalloc symbols, tested for null before they are called,
 * and falls back to the C library's mallinfo2 for the heap figures.
 */
#include "frame/base/allocator.h"

#include <malloc.h>

// Weak: resolved when tcmalloc is linked into the process, null otherwise.
extern "C" int MallocExtension_GetNumericProperty(const char* property, size_t* value)
    __attribute__((weak));
extern "C" void MallocExtension_GetStats(char* buffer, int length) __attribute__((weak));

namespace quarnel::frame {

bool TcmallocPresent() { return MallocExtension_GetNumericProperty != nullptr; }

std::optional<size_t> TcmallocProperty(const char* name) {
  size_t value = 0;
  if (!TcmallocPresent() || MallocExtension_GetNumericProperty(name, &value) == 0) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::string> TcmallocStats() {
  if (MallocExtension_GetStats == nullptr) return std::nullopt;
  std::string text(64 * 1024, '\0');
  MallocExtension_GetStats(text.data(), static_cast<int>(text.size()));
  // The report ends at its terminating NUL; cutting there drops the unused rest of the 64 KiB.
  text.resize(text.find('\0'));
  return text;
}

AllocatorFigures ReadAllocatorFigures() {
  AllocatorFigures f;
  if (TcmallocPresent()) {
    // The heap size counts pages already given back to the system; they are not held.
    size_t heap = TcmallocProperty("generic.heap_size").value_or(0);
    size_t unmapped = TcmallocProperty("tcmalloc.pageheap_unmapped_bytes").value_or(0);
    f.in_use = TcmallocProperty("generic.current_allocated_bytes").value_or(0);
    // The properties are read one after another, so the heap may change in between; the comparison
    // keeps the unsigned subtraction from wrapping.
    f.from_os = heap >= unmapped ? heap - unmapped : heap;
    f.from_tcmalloc = true;
    return f;
  }
  // Blocks that malloc maps directly are counted in hblkhd and in neither uordblks nor arena, so
  // both sums add it.
  struct mallinfo2 info = mallinfo2();
  f.in_use = info.uordblks + info.hblkhd;
  f.from_os = info.arena + info.hblkhd;
  return f;
}

}  // namespace quarnel::frame
