// The timeout link (unary only): bounds each call by its method's time limit.
//
// The limit is the Timeout of the last MethodTimeouts entry for the call's full method name
// (entries with an empty FullMethod are ignored), else the server's Timeout; zero is used
// as it is and gives a deadline that has already passed. The rest of the chain runs with a
// derived context whose deadline is the earlier of the caller's and now plus the limit, and
// the first of these answers the call:
//   - the rest answers: its reply and error; a panic is relayed as a new panic whose value
//     is "<value>\n\n<stack>" of the inner failure (the stack trimmed, and cut to its
//     innermost 2 KiB so that the answer's message stays within what peers accept), so the
//     recovery link reports it with both traces;
//   - the derived context ends: 1 CANCELLED "context canceled" as soon as the caller
//     cancels (the transport pushes the cancellation into the call's context), or
//     4 DEADLINE_EXCEEDED "context deadline exceeded" when the deadline passes first.
// The derived context is cancelled as the call is answered; a handler still running goes
// on with it cancelled, and its late answer is dropped.
//
// The rest runs on the calling thread: a hop to another thread per call would cost more
// than the whole call. The deadline is a timer on the process's timer thread, cancelled
// when the rest answers first; a handler that blocks moves its own work off the transport's
// threads.
#pragma once

#include <vector>

#include "frame/chain/handler.h"
#include "frame/conf/settings.h"
#include "frame/core/clock.h"

namespace quarnel::frame::interceptors {

chain::UnaryInterceptor UnaryTimeoutInterceptor(Duration timeout,
                                                const std::vector<MethodTimeoutConf>& methods);

// Relays a panic of the inner part as the value of a new panic raised here.
Error RelayPanic(const Error& inner);

}  // namespace quarnel::frame::interceptors
