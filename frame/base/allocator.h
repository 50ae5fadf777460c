// The process's memory allocator: gperftools' tcmalloc in the server (its minimal build,
// which takes no heap samples), the C library's malloc in tests and sanitizer builds.
//
// Nothing below the program links tcmalloc (that would replace the allocator of every
// program linking these helpers): its entry points are weak references, resolved when the
// program links it and null otherwise, and every tcmalloc operation answers "not available"
// without them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quarnel::frame {

// True when tcmalloc is the process's allocator.
bool TcmallocPresent();

// A numeric property of tcmalloc ("generic.current_allocated_bytes", ...); empty when
// tcmalloc is absent or does not know the property.
std::optional<size_t> TcmallocProperty(const char* name);

// tcmalloc's own statistics report (size classes, caches, page heap) as text; empty when
// tcmalloc is absent.
std::optional<std::string> TcmallocStats();

struct AllocatorFigures {
  uint64_t in_use = 0;   // bytes handed out and not yet freed
  uint64_t from_os = 0;  // bytes the allocator holds from the operating system
  bool from_tcmalloc = false;
};

// The heap figures of whichever allocator the process runs on: a few property reads, no
// locking of the heap beyond the allocator's own.
AllocatorFigures ReadAllocatorFigures();

}  // namespace quarnel::frame
