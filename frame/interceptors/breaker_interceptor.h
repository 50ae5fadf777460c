// The breaker links: each call runs under the breaker of its full method name, from the
// registry the link is given (breaker.h).
//
// Unary: a call whose context has already ended answers the context's error, unrecorded; a
// rejected call answers 14 UNAVAILABLE "circuit breaker is open", recorded as a drop and
// not logged; an admitted call is recorded as a success or a failure by its outcome
// (panics are failures and pass on unchanged). The stream link does the same without the
// context check.
#pragma once

#include <memory>

#include "frame/chain/handler.h"
#include "frame/core/error.h"
#include "frame/interceptors/breaker.h"

namespace quarnel::frame::interceptors {

// The breaker's own rejection.
Error BreakerOpenError();

// Whether an outcome counts as a success for the breaker: every outcome but the context's
// deadline error, the breaker's rejection and the codes 4, 8, 12, 13 (panics included),
// 14 and 15.
bool Acceptable(const Error& err);

chain::UnaryInterceptor UnaryBreakerInterceptor(std::shared_ptr<BreakerRegistry> breakers);
chain::StreamInterceptor StreamBreakerInterceptor(std::shared_ptr<BreakerRegistry> breakers);

}  // namespace quarnel::frame::interceptors
