// Stack traces for stack lines, panics and the fatal stop.
#pragma once

#include <cstdint>
#include <string>

namespace quarnel::frame {

// The calling thread's stack, one frame a line, innermost first, without the frames of
// this function itself. `skip` drops that many more frames.
std::string CurrentStack(int skip = 0);

// The name of the function holding code address `address` in this process (demangled), or
// an empty text when no symbol covers it. Reads symbol tables only; never dereferences
// `address`, so any value is safe to ask about.
std::string SymbolName(uintptr_t address);

}  // namespace quarnel::frame
