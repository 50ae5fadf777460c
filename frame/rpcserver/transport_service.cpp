#include "frame/rpcserver/transport_service.h"

#include <grpcpp/impl/rpc_service_method.h>
#include <grpcpp/support/server_callback.h>

#include <atomic>

#include "frame/base/text.h"
#include "frame/rpcserver/codec.h"
#include "frame/rpcserver/stream_call.h"

namespace quarnel::frame::rpc {
namespace {

// The life of one unary call after decoding, and the transport's reactor for it. The first
// outcome wins; the root context is cancelled before the transport is told, so a handler
// still running sees its call ended. The transport reports the caller's cancellation
// through OnCancel, which cancels the root context at once: the links that wait on it (the
// timeout link) answer without waiting for the handler.
//
// The object owns itself from Start until the transport's OnDone; the continuations of the
// chain share it meanwhile, and a late one may outlive OnDone (it then finds the call
// finished and leaves the reactor alone).
class UnaryCall final : public grpc::ServerUnaryReactor {
 public:
  static std::shared_ptr<UnaryCall> Start(CallArena* arena, grpc::ByteBuffer* response,
                                          CancelFunc cancel) {
    auto call = std::allocate_shared<UnaryCall>(ArenaAllocator<UnaryCall>(arena), response,
                                                std::move(cancel));
    call->self_ = call;
    return call;
  }

  UnaryCall(grpc::ByteBuffer* response, CancelFunc cancel)
      : response_(response), cancel_(std::move(cancel)) {}

  void Answer(chain::UnaryOutcome outcome) {
    if (finished_.exchange(true, std::memory_order_acq_rel)) return;
    cancel_();
    Error err = std::move(outcome.error);
    if (err.ok() && outcome.reply) err = EncodeReply(*outcome.reply, response_);
    Finish(ToStatus(err));
  }

  // Both reactions run on the transport's thread that delivers them (InternalInlineable):
  // otherwise the transport hands OnDone of every call to another of its threads, a
  // context switch per call. Neither blocks: OnDone drops the self-reference, OnCancel
  // cancels the context, whose callbacks must not block (Context::OnCancel).
  void OnCancel() override { cancel_(); }
  void OnDone() override { self_.reset(); }
  bool InternalInlineable() override { return true; }

 private:
  grpc::ByteBuffer* const response_;  // the transport's, valid until OnDone
  const CancelFunc cancel_;
  std::atomic<bool> finished_{false};
  std::shared_ptr<UnaryCall> self_;  // set by Start, dropped by OnDone (transport threads)
};

grpc::ServerUnaryReactor* ServeUnary(const BoundUnary& method, grpc::CallbackServerContext* sctx,
                                     const grpc::ByteBuffer* request, grpc::ByteBuffer* response) {
  chain::MessagePtr msg = method.new_request();
  if (Error err = DecodeRequest(*request, msg.get())) {
    grpc::ServerUnaryReactor* reactor = sctx->DefaultReactor();
    reactor->Finish(ToStatus(err));
    return reactor;
  }
  auto [ctx, cancel] = Context::ForCall(OriginOf(*sctx));
  std::shared_ptr<UnaryCall> call = UnaryCall::Start(ctx->arena(), response, std::move(cancel));
  chain::RequestPtr req(std::move(msg));
  chain::UnaryDone done(ctx->arena(),
                        [call](chain::UnaryOutcome outcome) { call->Answer(std::move(outcome)); });
  // A link that throws before answering (a fault of the chain itself) must still answer.
  chain::RunGuarded([&] { method.chain(ctx, req, done); },
                    [&](Error panic) {
                      call->Answer({nullptr, std::move(panic)});
                    });
  return call.get();
}

}  // namespace

TransportService::TransportService(std::vector<BoundUnary> unary,
                                   std::vector<BoundStream> streams) {
  int index = 0;
  for (auto& m : unary) {
    unary_.push_back(std::make_unique<BoundUnary>(std::move(m)));
    const BoundUnary* bound = unary_.back().get();
    AddMethod(new grpc::internal::RpcServiceMethod(bound->full_method.c_str(),
                                                   grpc::internal::RpcMethod::NORMAL_RPC, nullptr));
    MarkMethodRawCallback(
        index++,
        new grpc::internal::CallbackUnaryHandler<grpc::ByteBuffer, grpc::ByteBuffer>(
            [bound](grpc::CallbackServerContext* ctx, const grpc::ByteBuffer* req,
                    grpc::ByteBuffer* resp) { return ServeUnary(*bound, ctx, req, resp); }));
  }
  for (auto& s : streams) {
    streams_.push_back(std::make_unique<BoundStream>(std::move(s)));
    const BoundStream* bound = streams_.back().get();
    if (bound->client_streams) {
      AddMethod(new grpc::internal::RpcServiceMethod(
          bound->full_method.c_str(), grpc::internal::RpcMethod::BIDI_STREAMING, nullptr));
      MarkMethodRawCallback(
          index++, new grpc::internal::CallbackBidiHandler<grpc::ByteBuffer, grpc::ByteBuffer>(
                       [bound](grpc::CallbackServerContext* ctx) {
                         return NewBidiStreamCall(ctx, bound->chain);
                       }));
    } else {
      AddMethod(new grpc::internal::RpcServiceMethod(
          bound->full_method.c_str(), grpc::internal::RpcMethod::SERVER_STREAMING, nullptr));
      MarkMethodRawCallback(
          index++,
          new grpc::internal::CallbackServerStreamingHandler<grpc::ByteBuffer, grpc::ByteBuffer>(
              [bound](grpc::CallbackServerContext* ctx, const grpc::ByteBuffer* req) {
                return NewServerStreamCall(ctx, req, bound->chain);
              }));
    }
  }
}

namespace {

// The status for a call to `path` that no registered service takes.
grpc::Status UnknownCallStatus(const std::string& path, const std::set<std::string>& known) {
  std::string_view rest(path);
  if (rest.starts_with('/')) rest.remove_prefix(1);
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) {
    return grpc::Status(grpc::StatusCode::UNIMPLEMENTED,
                        "malformed method name: " + frame::Quote(path));
  }
  std::string service(rest.substr(0, slash));
  std::string method(rest.substr(slash + 1));
  if (known.count(service)) {
    return grpc::Status(grpc::StatusCode::UNIMPLEMENTED,
                        "unknown method " + method + " for service " + service);
  }
  return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "unknown service " + service);
}

}  // namespace

grpc::ServerGenericBidiReactor* UnknownCallService::CreateReactor(
    grpc::GenericCallbackServerContext* ctx) {
  // Answers at once without reading; the reactor deletes itself when the call is done.
  class Refuse : public grpc::ServerGenericBidiReactor {
   public:
    explicit Refuse(const grpc::Status& status) { Finish(status); }
    void OnDone() override { delete this; }
  };
  return new Refuse(UnknownCallStatus(ctx->method(), known_));
}

}  // namespace quarnel::frame::rpc
