#include "frame/core/stacktrace.h"

#include <boost/stacktrace.hpp>
#include <sstream>

namespace quarnel::frame {

std::string CurrentStack(int skip) {
  std::ostringstream out;
  out << boost::stacktrace::stacktrace(static_cast<size_t>(skip) + 1, static_cast<size_t>(-1));
  return out.str();
}

std::string SymbolName(uintptr_t address) {
  if (address == 0) return {};
  return boost::stacktrace::frame(
             reinterpret_cast<boost::stacktrace::frame::native_frame_ptr_t>(address))
      .name();
}

}  // namespace quarnel::frame
