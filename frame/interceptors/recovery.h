// The recovery links: turn a panic of the rest of the chain or of the handler into
// 13 INTERNAL "panic: <value>", after writing the error line "<value>\n\n<stack>" (the
// failure value's text, an empty line and the stack of the task that failed). The line
// carries no call context fields.
#pragma once

#include "frame/chain/handler.h"
#include "frame/core/error.h"

namespace quarnel::frame::interceptors {

chain::UnaryInterceptor UnaryRecoverInterceptor();
chain::StreamInterceptor StreamRecoverInterceptor();

// Writes the error line for `panic` and returns the status the peer receives.
Error RecoverPanic(const Error& panic);

}  // namespace quarnel::frame::interceptors
