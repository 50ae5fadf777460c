#include "frame/base/allocator_figures.h"

#include <gperftools/malloc_extension_c.h>
#include <malloc.h>

// Weak: resolved when tcmalloc is linked into the process, null otherwise.
extern "C" int MallocExtension_GetNumericProperty(const char* property, size_t* value)
    __attribute__((weak));

namespace quarnel::frame {

AllocatorFigures ReadAllocatorFigures() {
  AllocatorFigures f;
  if (MallocExtension_GetNumericProperty != nullptr) {
    size_t allocated = 0, heap = 0, unmapped = 0;
    MallocExtension_GetNumericProperty("generic.current_allocated_bytes", &allocated);
    MallocExtension_GetNumericProperty("generic.heap_size", &heap);
    // The heap size counts pages already given back to the system; they are not held.
    MallocExtension_GetNumericProperty("tcmalloc.pageheap_unmapped_bytes", &unmapped);
    f.in_use = allocated;
    f.from_os = heap >= unmapped ? heap - unmapped : heap;
    f.from_tcmalloc = true;
    return f;
  }
  struct mallinfo2 info = mallinfo2();
  f.in_use = info.uordblks + info.hblkhd;
  f.from_os = info.arena + info.hblkhd;
  return f;
}

}  // namespace quarnel::frame
