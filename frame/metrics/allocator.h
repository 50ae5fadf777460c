// The process's allocator, when it is gperftools' tcmalloc. The service binary links
// tcmalloc (its minimal build, which takes no heap samples, so there is no heap profile to
// offer); tests and sanitizer builds run on the C library's allocator. Nothing here links
// tcmalloc itself (that would replace the allocator of every program linking this
// facility): its entry points are looked up in the running process, and every operation
// answers "not available" without them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace quarnel::frame::metrics {

// True when tcmalloc is the process's allocator.
bool TcmallocPresent();

// A numeric property of tcmalloc ("generic.current_allocated_bytes", ...); empty when
// tcmalloc is absent or does not know the property.
std::optional<size_t> TcmallocProperty(const char* name);

// tcmalloc's own statistics report (size classes, caches, page heap) as text; empty when
// tcmalloc is absent.
std::optional<std::string> TcmallocStats();

}  // namespace quarnel::frame::metrics
