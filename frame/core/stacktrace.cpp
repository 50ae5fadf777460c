#include "frame/core/stacktrace.h"

#include <boost/stacktrace.hpp>
#include <sstream>

namespace quarnel::frame {

std::string CurrentStack(int skip) {
  std::ostringstream out;
  out << boost::stacktrace::stacktrace(static_cast<size_t>(skip) + 1, static_cast<size_t>(-1));
  return out.str();
}

}  // namespace quarnel::frame
