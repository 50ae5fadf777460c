#include "frame/trace/interceptors.h"

#include <atomic>

#include "frame/trace/server_span.h"

namespace quarnel::frame::trace {
namespace {

// The stream as the rest of the chain sees it: the traced context, and its messages
// counted into the span.
class TracedStream final : public chain::ServerStream,
                           public std::enable_shared_from_this<TracedStream> {
 public:
  TracedStream(chain::ServerStreamPtr inner, ServerSpan traced)
      : inner_(std::move(inner)), span_(std::move(traced.span)), ctx_(std::move(traced.ctx)) {}

  const ContextPtr& context() const override { return ctx_; }

  void Read(chain::Message* msg, std::function<void(bool, Error)> on_read) override {
    inner_->Read(msg, [self = shared_from_this(), msg, on_read = std::move(on_read)](bool got,
                                                                                     Error err) {
      if (got && err.ok() && self->span_->IsRecording()) {
        AddMessageEvent(*self->span_, MessageType::kReceived, self->NextId(), msg->ByteSizeLong());
      }
      on_read(got, std::move(err));
    });
  }

  Error Write(const chain::Message& msg) override {
    Error err = inner_->Write(msg);
    if (span_->IsRecording()) {
      AddMessageEvent(*span_, MessageType::kSent, NextId(), msg.ByteSizeLong());
    }
    return err;
  }

  void Finish(const Error& err) {
    RecordOutcome(*span_, err);
    span_->End();
  }

 private:
  int64_t NextId() { return next_id_.fetch_add(1, std::memory_order_relaxed); }

  const chain::ServerStreamPtr inner_;
  const std::shared_ptr<otel::trace::Span> span_;
  const ContextPtr ctx_;
  std::atomic<int64_t> next_id_{1};
};

}  // namespace

chain::UnaryInterceptor UnaryTracingInterceptor() {
  return [tracing = Tracing::Current()](const ContextPtr& ctx, const chain::RequestPtr& req,
                                        const chain::UnaryInfo& info,
                                        const chain::UnaryHandler& next, chain::UnaryDone done) {
    ServerSpan traced = StartServerSpan(tracing, ctx, info.full_method);
    // A span that records nothing needs no sizes: they would only be computed to be dropped.
    if (traced.span->IsRecording()) {
      AddMessageEvent(*traced.span, MessageType::kReceived, 1, req->ByteSizeLong());
    }
    next(traced.ctx, req,
         chain::UnaryDone(ctx->arena(), [span = std::move(traced.span),
                                         done = std::move(done)](chain::UnaryOutcome outcome) {
           RecordOutcome(*span, outcome.error);
           if (span->IsRecording()) {
             if (outcome.error.ok() && outcome.reply) {
               AddMessageEvent(*span, MessageType::kSent, 1, outcome.reply->ByteSizeLong());
             } else if (IsStatus(outcome.error)) {
               AddMessageEvent(*span, MessageType::kSent, 1,
                               EncodedStatusSize(outcome.error.code(), outcome.error.text()));
             }
           }
           span->End();
           done(std::move(outcome));
         }));
  };
}

chain::StreamInterceptor StreamTracingInterceptor() {
  return [tracing = Tracing::Current()](const chain::ServerStreamPtr& stream,
                                        const chain::StreamInfo& info,
                                        const chain::StreamHandler& next, chain::StreamDone done) {
    auto traced = std::make_shared<TracedStream>(
        stream, StartServerSpan(tracing, stream->context(), info.full_method));
    next(traced, [traced, done = std::move(done)](Error err) {
      traced->Finish(err);
      done(std::move(err));
    });
  };
}

}  // namespace quarnel::frame::trace
