// The metrics link of the unary chain (fourth, inside statistics and outside the breaker):
// notes the time, runs the rest of the chain and, when the call is answered, records it in
// the RPC metrics (rpc_metrics.h): the elapsed whole milliseconds, truncated, under the full
// method name, and the status code of the outcome (0 for success, 2 for an error without
// status). A call that ends in a panic is not recorded; it passes on unchanged.
//
// While the metrics switch is off the link costs one atomic read and passes the call on
// untouched.
#pragma once

#include "frame/chain/handler.h"

namespace quarnel::frame::metrics {

chain::UnaryInterceptor UnaryMetricsInterceptor();

}  // namespace quarnel::frame::metrics
