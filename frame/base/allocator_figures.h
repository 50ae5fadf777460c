// What the memory allocator of the process says about its heap.
//
// The server links gperftools' tcmalloc; tests and sanitizer builds run on the C library's
// malloc. The figures come from whichever allocator the process runs on, found at run time,
// so that nothing below the program has to link the allocator.
#pragma once

#include <cstdint>

namespace quarnel::frame {

struct AllocatorFigures {
  uint64_t in_use = 0;   // bytes handed out and not yet freed
  uint64_t from_os = 0;  // bytes the allocator holds from the operating system
  bool from_tcmalloc = false;
};

// Reads the figures now: a few property reads, no locking of the heap beyond the
// allocator's own.
AllocatorFigures ReadAllocatorFigures();

}  // namespace quarnel::frame
