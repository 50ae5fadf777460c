/*
 * Wraps each unary call's completion callback so that duration and result code are recorded when
 * the call finishes, not when `next` returns.
 */
#include "frame/metrics/interceptor.h"

#include <chrono>

#include "frame/core/clock.h"
#include "frame/metrics/rpc_metrics.h"
#include "frame/metrics/switch.h"

namespace quarnel::frame::metrics {

chain::UnaryInterceptor UnaryMetricsInterceptor() {
  return [](const ContextPtr& ctx, const chain::RequestPtr& req, const chain::UnaryInfo& info,
            const chain::UnaryHandler& next, chain::UnaryDone done) {
    // The switch is read once, as the call starts: a call begun while metrics are off stays
    // unrecorded even if they are enabled before it ends.
    if (!Enabled()) return next(ctx, req, std::move(done));
    SteadyTime start = SteadyNow();
    // `info` belongs to the server's chains, which outlive every call.
    next(ctx, req,
         chain::UnaryDone(ctx->arena(), [info = &info, start,
                                         done = std::move(done)](chain::UnaryOutcome outcome) {
           // A panicked call is not recorded here, yet its outcome still reaches `done`.
           if (!outcome.error.Is(Error::Kind::kPanic)) {
             // The cast drops part milliseconds, so 1.9 ms is recorded as 1.
             auto millis =
                 std::chrono::duration_cast<std::chrono::milliseconds>(SteadyNow() - start);
             int code = outcome.error.ok() ? 0 : static_cast<int>(outcome.error.code());
             RecordRpcCall(*info, code, millis.count());
           }
           done(std::move(outcome));
         }));
  };
}

}  // namespace quarnel::frame::metrics
