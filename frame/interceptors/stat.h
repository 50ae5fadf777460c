// The statistics link (unary only): times each call, records the duration in the server's
// request statistics and writes the call's log line through a request logger with the
// duration attached:
//   - content logged (the method is not in IgnoreContentMethods): the request as JSON
//     (request_json.h); a slow line "[RPC] slowcall - <peer> - <method> - <json>" above the
//     fixed 500 ms, else an info line "<peer> - <method> - <json>"; when the request cannot
//     be encoded, an error line "<peer> - <error>" without the duration;
//   - content ignored: a slow line "[RPC] slowcall - <peer> - <method>" above 500 ms, or
//     above SlowThreshold when that is set; no line otherwise.
// SlowThreshold can only add slow lines for ignored methods; it never removes the ones
// above 500 ms. Panics are timed and logged like any other outcome and pass on unchanged.
#pragma once

#include <chrono>
#include <memory>

#include "frame/chain/handler.h"
#include "frame/conf/settings.h"
#include "frame/stat/request_stats.h"

namespace quarnel::frame::interceptors {

inline constexpr Duration kSlowCallThreshold = std::chrono::milliseconds(500);

chain::UnaryInterceptor UnaryStatInterceptor(std::shared_ptr<stat::RequestStats> stats,
                                             const frame::StatConf& conf);

}  // namespace quarnel::frame::interceptors
