#include "frame/core/stacktrace.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <boost/stacktrace.hpp>
#include <future>
#include <optional>
#include <sstream>
#include <typeinfo>

#include "frame/core/executor.h"

namespace quarnel::frame {
namespace {

using Frames = boost::stacktrace::stacktrace;

// The formatting thread. The symbol reader keeps its state per thread, so one thread that
// lives as long as the process reads the tables once.
std::string Format(const Frames& frames) {
  static Executor* symbolizer = new Executor("stack-symbols", 1);  // lives until exit
  std::promise<std::string> text;
  std::future<std::string> result = text.get_future();
  symbolizer->Submit([&frames, &text] {
    std::ostringstream out;
    out << frames;
    text.set_value(out.str());
  });
  return result.get();
}

thread_local int capture_depth = 0;
thread_local std::optional<Frames> thrown;

}  // namespace

std::string CurrentStack(int skip) {
  return Format(Frames(static_cast<size_t>(skip) + 1, static_cast<size_t>(-1)));
}

ThrowSiteCapture::ThrowSiteCapture() { ++capture_depth; }
ThrowSiteCapture::~ThrowSiteCapture() { --capture_depth; }

std::string TakeThrowSiteStack() {
  if (!thrown) return {};
  std::string text = Format(*thrown);
  thrown.reset();
  return text;
}

std::string SymbolName(uintptr_t address) {
  if (address == 0) return {};
  return boost::stacktrace::frame(
             reinterpret_cast<boost::stacktrace::frame::native_frame_ptr_t>(address))
      .name();
}

}  // namespace quarnel::frame

// The C++ runtime's throw entry point, wrapped: it records the throw site's stack while a
// ThrowSiteCapture is active on the thread, then throws as usual. Exported from the program
// so that throws inside the C++ library bind to it too.
namespace __cxxabiv1 {
extern "C" void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  using Throw = void (*)(void*, std::type_info*, void (*)(void*));
  static const auto real = reinterpret_cast<Throw>(dlsym(RTLD_NEXT, "__cxa_throw"));
  if (quarnel::frame::capture_depth > 0) {
    // Skips this function's own frame.
    quarnel::frame::thrown.emplace(1, static_cast<size_t>(-1));
  }
  real(object, type, destroy);
  __builtin_unreachable();
}
}  // namespace __cxxabiv1
