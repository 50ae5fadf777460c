// The authorisation links (unary and stream), the last links of both chains when Auth is
// on: each checks the call's "app" and "token" metadata with the authenticator
// (authenticator.h) and runs the rest only for an admitted call.
//
// Unary calls are checked one by one; a stream is checked once, when it starts, with the
// stream's context. A call whose token is cached runs on with no Redis round trip; one
// whose app's token must be read continues from the authenticator's lookup thread when the
// read is done, and a call that has ended meanwhile is answered with its context's error
// instead of running the handler.
#pragma once

#include <memory>

#include "frame/chain/handler.h"
#include "frame/interceptors/authenticator.h"

namespace quarnel::frame::interceptors {

chain::UnaryInterceptor UnaryAuthInterceptor(std::shared_ptr<Authenticator> auth);
chain::StreamInterceptor StreamAuthInterceptor(std::shared_ptr<Authenticator> auth);

}  // namespace quarnel::frame::interceptors
