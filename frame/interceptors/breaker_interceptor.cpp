/*
 * Wraps the rest of a call chain so that a circuit breaker can turn the call away beforehand and
 * learn from its result afterwards. Both links ask Allow first; on refusal they answer through
 * done and never run next. Otherwise they pass next a wrapped completion, which sorts the error
 * with Acceptable, marks the breaker and only then forwards the result unchanged.
 */
#include "frame/interceptors/breaker_interceptor.h"

#include "frame/interceptors/breaker.h"

namespace quarnel::frame::interceptors {

Error BreakerOpenError() {
  static const Error kOpen = Error::Status(Code::kUnavailable, "circuit breaker is open");
  return kOpen;
}

bool Acceptable(const Error& err) {
  if (err.ok()) return true;
  if (err.Is(Error::Kind::kDeadlineExceeded)) return false;
  switch (err.code()) {
    case Code::kDeadlineExceeded:
    case Code::kResourceExhausted:
    case Code::kUnimplemented:
    case Code::kInternal:
    case Code::kUnavailable:  // the breaker's own rejection among them
    case Code::kDataLoss:
      return false;
    // Errors such as not found, invalid argument or a cancelled call land here: they count in the
    // breaker's favour.
    default:
      return true;
  }
}

chain::UnaryInterceptor UnaryBreakerInterceptor(std::shared_ptr<BreakerRegistry> breakers) {
  return [breakers = std::move(breakers)](const ContextPtr& ctx, const chain::RequestPtr& req,
                                          const chain::UnaryInfo& info,
                                          const chain::UnaryHandler& next, chain::UnaryDone done) {
    // Must stay ahead of Allow, since asking the breaker already leaves a trace in its window.
    if (Error ended = ctx->Err()) {
      done({nullptr, std::move(ended)});
      return;
    }
    // The registry belongs to the server's chains, which outlive every call.
    Breaker* breaker = &breakers->For(info);
    if (!breaker->Allow()) {
      done({nullptr, BreakerOpenError()});
      return;
    }
    next(ctx, req,
         chain::UnaryDone(ctx->arena(),
                          [breaker, done = std::move(done)](chain::UnaryOutcome outcome) {
                            // The error is judged before outcome is moved into done.
                            if (Acceptable(outcome.error)) {
                              breaker->MarkSuccess();
                            } else {
                              breaker->MarkFailure();
                            }
                            done(std::move(outcome));
                          }));
  };
}

chain::StreamInterceptor StreamBreakerInterceptor(std::shared_ptr<BreakerRegistry> breakers) {
  return [breakers = std::move(breakers)](
             const chain::ServerStreamPtr& stream, const chain::StreamInfo& info,
             const chain::StreamHandler& next, chain::StreamDone done) {
    // The completion captures this shared pointer, so the breaker lives until the stream has
    // reported its end.
    std::shared_ptr<Breaker> breaker = breakers->Get(info.full_method);
    if (!breaker->Allow()) {
      done(BreakerOpenError());
      return;
    }
    next(stream, [breaker, done = std::move(done)](Error err) {
      if (Acceptable(err)) {
        breaker->MarkSuccess();
      } else {
        breaker->MarkFailure();
      }
      done(std::move(err));
    });
  };
}

}  // namespace quarnel::frame::interceptors
