#include "frame/interceptors/recovery.h"

#include "frame/log/log.h"

namespace quarnel::frame::interceptors {

Error RecoverPanic(const Error& panic) {
  log::Errorf("{}\n\n{}", panic.text(), panic.stack());
  return Error::Status(Code::kInternal, "panic: " + panic.text());
}

rpc::UnaryInterceptor UnaryRecoverInterceptor() {
  return [](const ContextPtr& ctx, const rpc::RequestPtr& req, const rpc::UnaryInfo&,
            const rpc::UnaryHandler& next, rpc::UnaryDone done) {
    rpc::UnaryDone recovering = [done = std::move(done)](rpc::UnaryOutcome outcome) {
      if (outcome.error.Is(Error::Kind::kPanic)) {
        outcome.reply.reset();
        outcome.error = RecoverPanic(outcome.error);
      }
      done(std::move(outcome));
    };
    // A link of the chain that throws before answering hands its panic to the copy kept
    // here; handlers themselves answer their panics through `done`.
    rpc::RunGuarded([&] { next(ctx, req, recovering); },
                    [&](Error panic) {
                      recovering({nullptr, std::move(panic)});
                    });
  };
}

rpc::StreamInterceptor StreamRecoverInterceptor() {
  return [](const rpc::ServerStreamPtr& stream, const rpc::StreamInfo&,
            const rpc::StreamHandler& next, rpc::StreamDone done) {
    rpc::StreamDone recovering = [done = std::move(done)](Error err) {
      if (err.Is(Error::Kind::kPanic)) err = RecoverPanic(err);
      done(std::move(err));
    };
    rpc::RunGuarded([&] { next(stream, recovering); },
                    [&](Error panic) { recovering(std::move(panic)); });
  };
}

}  // namespace quarnel::frame::interceptors
