// The abnormal end of the process (exit status 2): start-up steps that cannot go on and
// the end of serving.
#pragma once

#include "frame/core/error.h"

namespace quarnel::frame {

// Writes "panic: <text>", an empty line and the error's stack (or the caller's) on standard
// error, then ends the process with status 2 without running exit handlers: other threads
// may still be using what they would tear down.
[[noreturn]] void AbnormalEnd(const Error& err);

}  // namespace quarnel::frame
