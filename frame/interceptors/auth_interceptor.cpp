#include "frame/interceptors/auth_interceptor.h"

namespace quarnel::frame::interceptors {

chain::UnaryInterceptor UnaryAuthInterceptor(std::shared_ptr<Authenticator> auth) {
  return [auth](const ContextPtr& ctx, const chain::RequestPtr& req, const chain::UnaryInfo&,
                const chain::UnaryHandler& next, chain::UnaryDone done) {
    if (std::optional<Error> verdict = auth->CheckCached(*ctx)) {
      if (verdict->ok()) {
        next(ctx, req, std::move(done));
      } else {
        done({nullptr, std::move(*verdict)});
      }
      return;
    }
    // `next` is copied: the call goes on after this link has returned. This link is the
    // last, so the copy is the handler's small wrapper alone.
    auth->CheckAfterLookup(ctx, [ctx, req, next, done = std::move(done)](Error verdict) {
      if (Error ended = ctx->Err()) {
        done({nullptr, std::move(ended)});
      } else if (verdict) {
        done({nullptr, std::move(verdict)});
      } else {
        // Off the transport's threads, no outer link catches a panic of the handler.
        chain::RunGuarded([&] { next(ctx, req, done); },
                          [&](Error panic) {
                            done({nullptr, std::move(panic)});
                          });
      }
    });
  };
}

chain::StreamInterceptor StreamAuthInterceptor(std::shared_ptr<Authenticator> auth) {
  return [auth](const chain::ServerStreamPtr& stream, const chain::StreamInfo&,
                const chain::StreamHandler& next, chain::StreamDone done) {
    const ContextPtr& ctx = stream->context();
    if (std::optional<Error> verdict = auth->CheckCached(*ctx)) {
      if (verdict->ok()) {
        next(stream, std::move(done));
      } else {
        done(std::move(*verdict));
      }
      return;
    }
    auth->CheckAfterLookup(ctx, [stream, next, done = std::move(done)](Error verdict) {
      if (Error ended = stream->context()->Err()) {
        done(std::move(ended));
      } else if (verdict) {
        done(std::move(verdict));
      } else {
        chain::RunGuarded([&] { next(stream, done); },
                          [&](Error panic) { done(std::move(panic)); });
      }
    });
  };
}

}  // namespace quarnel::frame::interceptors
