// Shapes of handlers and interceptors, for unary and streaming calls.
//
// Calls complete asynchronously: a unary handler or interceptor receives a `UnaryDone` and
// calls it exactly once, on any thread, possibly after it has returned. That lets a link
// such as the timeout answer a call while the handler still runs, and lets a handler that
// must block move its work off the transport's threads, while a call that does neither runs
// start to end on the thread that received it.
//
// Failures that unwind (exceptions escaping a handler: the process's panics) are caught at
// the handler boundary and travel outward as an outcome whose error is a panic, so every
// link sees them in order; the recovery link turns them into 13 INTERNAL.
#pragma once

#include <google/protobuf/message.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "frame/core/call_arena.h"
#include "frame/core/context.h"
#include "frame/core/error.h"
#include "frame/core/stacktrace.h"

namespace quarnel::frame::chain {

using Message = google::protobuf::Message;
using MessagePtr = std::unique_ptr<Message>;
// Requests are shared: a handler left running after its call was answered keeps its
// request alive.
using RequestPtr = std::shared_ptr<const Message>;

// A unary call's result: a reply when the error is empty.
struct UnaryOutcome {
  MessagePtr reply;
  Error error;
};

// The continuation of a unary call, called once with its outcome, from any thread. Copies
// share one callable, so passing it on costs a reference count: each link of a chain wraps
// the continuation it was given, and with copying wrappers every copy would copy the whole
// nest of the links outside it.
class UnaryDone {
 public:
  UnaryDone() = default;
  UnaryDone(std::nullptr_t) {}  // NOLINT: empty, like a std::function
  template <typename F>
  requires(!std::is_same_v<std::decay_t<F>, UnaryDone> &&
           std::is_invocable_v<std::decay_t<F>&, UnaryOutcome>)
      UnaryDone(F&& fn)  // NOLINT: converts from any callable, like a std::function
      : fn_(std::make_shared<Holder<std::decay_t<F>>>(std::forward<F>(fn))) {}
  // Made in `arena`, the arena of the call it continues (Context::arena()), or on the heap
  // when that is null: a link's continuation lives exactly as long as its call's objects.
  template <typename F>
  requires(std::is_invocable_v<std::decay_t<F>&, UnaryOutcome>) UnaryDone(CallArena* arena, F&& fn)
      : fn_(std::allocate_shared<Holder<std::decay_t<F>>>(
            ArenaAllocator<Holder<std::decay_t<F>>>(arena), std::forward<F>(fn))) {}

  void operator()(UnaryOutcome outcome) const { fn_->Call(std::move(outcome)); }
  explicit operator bool() const { return fn_ != nullptr; }

 private:
  struct Callable {
    virtual ~Callable() = default;
    virtual void Call(UnaryOutcome outcome) = 0;
  };
  template <typename F>
  struct Holder final : Callable {
    explicit Holder(F f) : fn(std::move(f)) {}
    void Call(UnaryOutcome outcome) override { fn(std::move(outcome)); }
    F fn;
  };
  std::shared_ptr<Callable> fn_;
};

// The rest of a unary chain, ending in the method's implementation.
using UnaryHandler =
    std::function<void(const ContextPtr& ctx, const RequestPtr& req, UnaryDone done)>;

struct UnaryInfo {
  // No index: a method outside a server's table (a test's own chain).
  static constexpr size_t kNoIndex = static_cast<size_t>(-1);

  std::string full_method;  // "/pb.QuarnelCenter/SearchTv"
  // The method's place among its server's unary methods (0, 1, ...), given when the server
  // builds its chains: links keep per-method state in arrays by it instead of looking the
  // name up on every call.
  size_t index = kNoIndex;
};

using UnaryInterceptor =
    std::function<void(const ContextPtr& ctx, const RequestPtr& req, const UnaryInfo& info,
                       const UnaryHandler& next, UnaryDone done)>;

// A streaming call as the handler sees it. Reads and writes are asynchronous; at most one
// read is outstanding, writes are queued and sent in order. Decorators (the stream links)
// wrap a stream to observe its messages or to replace its context.
class ServerStream {
 public:
  virtual ~ServerStream() = default;
  virtual const ContextPtr& context() const = 0;
  // Reads the next message into `msg`. `on_read` gets an empty error when a message
  // arrived, Error::Canceled() or a decode error otherwise, and `false` for end of stream.
  virtual void Read(Message* msg, std::function<void(bool got, Error err)> on_read) = 0;
  // Queues `msg`; returns an error when the stream has ended.
  virtual Error Write(const Message& msg) = 0;
};

using ServerStreamPtr = std::shared_ptr<ServerStream>;
using StreamDone = std::function<void(Error)>;
using StreamHandler = std::function<void(const ServerStreamPtr& stream, StreamDone done)>;

struct StreamInfo {
  std::string full_method;
  bool client_streams = false;
  bool server_streams = false;
};

using StreamInterceptor = std::function<void(const ServerStreamPtr& stream, const StreamInfo& info,
                                             const StreamHandler& next, StreamDone done)>;

// Wraps `done` so that only its first call has an effect; later calls are dropped. Made in
// `arena` (see UnaryDone).
UnaryDone OnceDone(CallArena* arena, UnaryDone done);

// Builds the handler that runs `interceptors` (first = outermost) around `inner`.
UnaryHandler ChainUnary(std::vector<UnaryInterceptor> interceptors, UnaryInfo info,
                        UnaryHandler inner);
StreamHandler ChainStream(std::vector<StreamInterceptor> interceptors, StreamInfo info,
                          StreamHandler inner);

// The exception being handled as a panic: its text, and the stack of its throw site when a
// ThrowSiteCapture was active there (else the stack of the catching thread).
Error PanicFromCurrentException();

// Runs `fn`, handing an exception that escapes it to `on_panic` as a panic error whose stack
// is that of the throw. Returns false when `fn` threw. (A template: it runs on every call,
// and wrapping the two callables in std::function would cost allocations.)
template <typename Fn, typename OnPanic>
bool RunGuarded(Fn&& fn, OnPanic&& on_panic) {
  try {
    ThrowSiteCapture capture;
    std::forward<Fn>(fn)();
    return true;
  } catch (...) {
    std::forward<OnPanic>(on_panic)(PanicFromCurrentException());
    return false;
  }
}

}  // namespace quarnel::frame::chain
