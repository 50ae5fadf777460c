// Stack traces for stack lines, panics and the fatal stop.
#pragma once

#include <string>

namespace quarnel::frame {

// The calling thread's stack, one frame a line, innermost first, without the frames of
// this function itself. `skip` drops that many more frames.
std::string CurrentStack(int skip = 0);

}  // namespace quarnel::frame
