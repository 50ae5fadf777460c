#include "frame/rpcserver/stream_call.h"

#include <deque>
#include <optional>

#include "frame/base/mutex.h"
#include "frame/rpcserver/codec.h"

namespace quarnel::frame::rpc {
namespace {

// What the shared stream state needs of its reactor.
class StreamOps {
 public:
  virtual ~StreamOps() = default;
  virtual void DoRead(grpc::ByteBuffer* into) = 0;  // bidi only
  virtual void DoWrite(const grpc::ByteBuffer* msg) = 0;
  virtual void DoFinish(const grpc::Status& status) = 0;
};

// The stream as handlers see it. It outlives the reactor when a handler keeps it (a health
// watcher); once the call is finished every operation reports the stream as ended.
//
// Reactor operations are started outside `mu_`, and never after Finish: the transport
// calls OnDone only after Finish and after every started operation has completed, so
// `ops_` stays valid for as long as it can be used.
class StreamState : public chain::ServerStream {
 public:
  StreamState(StreamOps* ops, ContextPtr ctx, CancelFunc cancel,
              std::optional<grpc::ByteBuffer> only_request)
      : ops_(ops),
        ctx_(std::move(ctx)),
        cancel_(std::move(cancel)),
        server_streaming_(only_request.has_value()),
        only_request_(std::move(only_request)) {}

  const ContextPtr& context() const override { return ctx_; }

  void Read(chain::Message* msg, std::function<void(bool, Error)> on_read) override {
    MutexLock lock(mu_);
    if (finish_requested_) {
      lock.Unlock();
      on_read(false, Error::Canceled());
      return;
    }
    if (server_streaming_) {
      std::optional<grpc::ByteBuffer> request = std::move(only_request_);
      only_request_.reset();
      lock.Unlock();
      if (!request) {
        on_read(false, {});
        return;
      }
      Error err = DecodeRequest(*request, msg);
      on_read(err.ok(), err);
      return;
    }
    pending_msg_ = msg;
    pending_read_ = std::move(on_read);
    lock.Unlock();
    ops_->DoRead(&read_buffer_);
  }

  Error Write(const chain::Message& msg) override {
    grpc::ByteBuffer bytes;
    if (Error err = EncodeReply(msg, &bytes)) return err;
    MutexLock lock(mu_);
    if (finish_requested_ || broken_) return Error::Plain("transport is closing");
    writes_.push_back(std::move(bytes));
    if (writing_) return {};
    writing_ = true;
    const grpc::ByteBuffer* first = &writes_.front();
    lock.Unlock();
    ops_->DoWrite(first);
    return {};
  }

  // The chain's end: finishes once the queued writes are out.
  void End(const Error& err) {
    MutexLock lock(mu_);
    if (finish_requested_) return;
    finish_requested_ = true;
    final_status_ = ToStatus(err);
    if (writing_) return;
    lock.Unlock();
    FinishNow();
  }

  void OnReadDone(bool ok) {
    chain::Message* msg;
    std::function<void(bool, Error)> on_read;
    {
      MutexLock lock(mu_);
      msg = pending_msg_;
      on_read = std::move(pending_read_);
      pending_read_ = nullptr;
    }
    if (!on_read) return;
    if (!ok) {
      on_read(false, ctx_->Err());
      return;
    }
    Error err = DecodeRequest(read_buffer_, msg);
    on_read(err.ok(), err);
  }

  void OnWriteDone(bool ok) {
    MutexLock lock(mu_);
    writes_.pop_front();
    if (!ok) {
      broken_ = true;
      writes_.clear();
    }
    if (!writes_.empty()) {
      const grpc::ByteBuffer* next = &writes_.front();
      lock.Unlock();
      ops_->DoWrite(next);
      return;
    }
    writing_ = false;
    if (!finish_requested_) return;
    lock.Unlock();
    FinishNow();
  }

  void Cancel() { cancel_(); }

 private:
  // final_status_ is written once, before finish_requested_, and only read after that.
  void FinishNow() ABSL_NO_THREAD_SAFETY_ANALYSIS {
    cancel_();  // the call is over: handlers still holding the context see it ended
    ops_->DoFinish(final_status_);
  }

  StreamOps* const ops_;
  const ContextPtr ctx_;
  const CancelFunc cancel_;
  const bool server_streaming_;

  Mutex mu_;
  std::optional<grpc::ByteBuffer> only_request_ ABSL_GUARDED_BY(mu_);
  chain::Message* pending_msg_ ABSL_GUARDED_BY(mu_) = nullptr;
  std::function<void(bool, Error)> pending_read_ ABSL_GUARDED_BY(mu_);
  grpc::ByteBuffer read_buffer_;                              // written by the transport's read
  std::deque<grpc::ByteBuffer> writes_ ABSL_GUARDED_BY(mu_);  // front is in flight
  bool writing_ ABSL_GUARDED_BY(mu_) = false;
  bool broken_ ABSL_GUARDED_BY(mu_) = false;
  bool finish_requested_ ABSL_GUARDED_BY(mu_) = false;
  grpc::Status final_status_ ABSL_GUARDED_BY(mu_);
};

// Reactors are owned by the transport's callback protocol: created per call, they delete
// themselves in OnDone, the last reaction of a call.
using BidiReactor = grpc::ServerBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer>;
using WriteReactor = grpc::ServerWriteReactor<grpc::ByteBuffer>;

template <typename Reactor>
class StreamCall : public Reactor, public StreamOps {
  static constexpr bool kBidi = std::is_same_v<Reactor, BidiReactor>;

 public:
  StreamCall(grpc::CallbackServerContext* sctx, const chain::StreamHandler& chain,
             std::optional<grpc::ByteBuffer> only_request) {
    auto [ctx, cancel] = Context::ForCall(OriginOf(*sctx));
    state_ = std::make_shared<StreamState>(this, std::move(ctx), std::move(cancel),
                                           std::move(only_request));
    auto done = [state = state_](Error err) { state->End(err); };
    chain::RunGuarded([&] { chain(state_, done); }, [&](Error panic) { state_->End(panic); });
  }

  void DoRead(grpc::ByteBuffer* into) override {
    if constexpr (kBidi) this->StartRead(into);
  }
  void DoWrite(const grpc::ByteBuffer* msg) override { this->StartWrite(msg); }
  void DoFinish(const grpc::Status& status) override { this->Finish(status); }

  void OnWriteDone(bool ok) override { state_->OnWriteDone(ok); }
  void OnCancel() override { state_->Cancel(); }
  void OnDone() override {
    state_->Cancel();
    delete this;
  }

 protected:
  std::shared_ptr<StreamState> state_;
};

class BidiCall final : public StreamCall<BidiReactor> {
 public:
  using StreamCall::StreamCall;
  void OnReadDone(bool ok) override { state_->OnReadDone(ok); }
};

}  // namespace

BidiReactor* NewBidiStreamCall(grpc::CallbackServerContext* ctx,
                               const chain::StreamHandler& chain) {
  return new BidiCall(ctx, chain, std::nullopt);
}

WriteReactor* NewServerStreamCall(grpc::CallbackServerContext* ctx, const grpc::ByteBuffer* request,
                                  const chain::StreamHandler& chain) {
  return new StreamCall<WriteReactor>(ctx, chain, grpc::ByteBuffer(*request));
}

}  // namespace quarnel::frame::rpc
