/*
 * Stops panics from travelling further out than this link. A panic can arrive in two ways: as an
 * error passed to the completion, or thrown while next runs, in which case RunGuarded hands it
 * over. Both end in the same recovering completion, which logs and converts the error through
 * RecoverPanic and then calls the outer done; other results pass through untouched.
 */
#include "frame/interceptors/recovery.h"

#include "frame/log/log.h"

namespace quarnel::frame::interceptors {

Error RecoverPanic(const Error& panic) {
  log::Errorf("{}\n\n{}", panic.text(), panic.stack());
  return Error::Status(Code::kInternal, "panic: " + panic.text());
}

chain::UnaryInterceptor UnaryRecoverInterceptor() {
  return [](const ContextPtr& ctx, const chain::RequestPtr& req, const chain::UnaryInfo&,
            const chain::UnaryHandler& next, chain::UnaryDone done) {
    chain::UnaryDone recovering(ctx->arena(),
                                [done = std::move(done)](chain::UnaryOutcome outcome) {
                                  if (outcome.error.Is(Error::Kind::kPanic)) {
                                    // A reply that came along with the panic is dropped, so the
                                    // caller gets the error alone.
                                    outcome.reply.reset();
                                    outcome.error = RecoverPanic(outcome.error);
                                  }
                                  done(std::move(outcome));
                                });
    // A link of the chain that throws before answering hands its panic to the copy kept
    // here; handlers themselves answer their panics through `done`.
    chain::RunGuarded([&] { next(ctx, req, recovering); },
                      [&](Error panic) {
                        recovering({nullptr, std::move(panic)});
                      });
  };
}

chain::StreamInterceptor StreamRecoverInterceptor() {
  return [](const chain::ServerStreamPtr& stream, const chain::StreamInfo&,
            const chain::StreamHandler& next, chain::StreamDone done) {
    chain::StreamDone recovering = [done = std::move(done)](Error err) {
      if (err.Is(Error::Kind::kPanic)) err = RecoverPanic(err);
      done(std::move(err));
    };
    // next receives a copy of recovering, which leaves this one usable if the chain throws.
    chain::RunGuarded([&] { next(stream, recovering); },
                      [&](Error panic) { recovering(std::move(panic)); });
  };
}

}  // namespace quarnel::frame::interceptors
