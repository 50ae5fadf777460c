// Stack traces for stack lines, panics and the fatal stop.
//
// A trace is taken as raw return addresses, which costs microseconds, and turned into text
// (function names, source files and lines) on one thread of its own: the symbol tables are
// then read once per process, not once by every thread that happens to fail, which would cost
// each of them a second or more.
#pragma once

#include <cstdint>
#include <string>

namespace quarnel::frame {

// The calling thread's stack, one frame a line, innermost first, without the frames of
// this function itself. `skip` drops that many more frames.
std::string CurrentStack(int skip = 0);

// Marks the calling thread as running code whose exceptions are panics: while an instance
// lives, every exception thrown on the thread records the stack of its throw, so that the
// panic shows where the failure happened rather than where it was caught. Costs nothing
// until something throws.
class ThrowSiteCapture {
 public:
  ThrowSiteCapture();
  ~ThrowSiteCapture();
  ThrowSiteCapture(const ThrowSiteCapture&) = delete;
  ThrowSiteCapture& operator=(const ThrowSiteCapture&) = delete;
};

// The stack of the latest exception thrown on this thread under a ThrowSiteCapture, as
// text; empty when there is none. Clears it. Call from the catch block of that exception.
std::string TakeThrowSiteStack();
// The name of the function holding code address `address` in this process (demangled), or
// an empty text when no symbol covers it. Reads symbol tables only; never dereferences
// `address`, so any value is safe to ask about.
std::string SymbolName(uintptr_t address);

}  // namespace quarnel::frame
