// The call context: deadline, cancellation, incoming metadata, peer address, span and
// baggage.
//
// Contexts form a tree, as in the usual request-scoped context model: a call's root context
// carries what the transport knows (peer, metadata, the caller's deadline); derived contexts
// add an earlier deadline, their own cancellation or a span, and see everything of their
// parent. Contexts are immutable apart from cancellation and are shared by `ContextPtr`, so
// a task that outlives the call (a handler left running after a timeout) keeps its context
// alive and sees it cancelled.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/core/call_arena.h"
#include "frame/core/clock.h"
#include "frame/core/error.h"

namespace quarnel::frame {

class Context;
using ContextPtr = std::shared_ptr<const Context>;
using CancelFunc = std::function<void()>;

// Incoming request metadata in arrival order; keys are lower case, repeated keys kept.
using Metadata = std::vector<std::pair<std::string, std::string>>;

// Trace identity of a span, as carried in W3C traceparent.
struct SpanContext {
  std::array<uint8_t, 16> trace_id{};
  std::array<uint8_t, 8> span_id{};
  uint8_t flags = 0;
  bool remote = false;
  std::string trace_state;

  bool HasTraceId() const;
  bool HasSpanId() const;
  bool IsValid() const { return HasTraceId() && HasSpanId(); }
  bool IsSampled() const { return (flags & 0x01) != 0; }
  std::string TraceIdHex() const;  // 32 lowercase hex digits, or "" when not valid
  std::string SpanIdHex() const;   // 16 lowercase hex digits, or "" when not valid
};

// One member of the W3C baggage a call came with.
struct BaggageMember {
  std::string key;
  std::string value;       // decoded
  std::string properties;  // what followed the value, as received (";k=v;flag")

  friend bool operator==(const BaggageMember&, const BaggageMember&) = default;
};
using Baggage = std::vector<BaggageMember>;

// What the transport knows about a served call.
struct CallOrigin {
  std::string peer;  // "host:port" without scheme, "" when unknown
  Metadata metadata;
  std::optional<SteadyTime> deadline;  // the caller's, if it set one
};

class Context {
 public:
  // The empty context of background work: no deadline, never cancelled.
  static ContextPtr Background();

  // Root context of a served call, made in a new arena for the call's objects (arena()).
  // The returned function cancels it: the transport calls it as soon as it learns that the
  // caller cancelled, and again when the call is answered.
  static std::pair<ContextPtr, CancelFunc> ForCall(CallOrigin origin);

  static std::pair<ContextPtr, CancelFunc> WithCancel(const ContextPtr& parent);
  // The deadline is the earlier of the parent's and `deadline`.
  static std::pair<ContextPtr, CancelFunc> WithDeadline(const ContextPtr& parent,
                                                        SteadyTime deadline);
  // The parent with an earlier deadline (the earlier of the two) and no cancellation of its
  // own: it ends when its deadline passes or the parent is cancelled. For a link that
  // answers the call itself when the deadline passes, after which the call's root context
  // is cancelled anyway; it spares the per-call cancellation state of WithDeadline.
  static ContextPtr WithEarlierDeadline(const ContextPtr& parent, SteadyTime deadline);
  static ContextPtr WithSpan(const ContextPtr& parent, SpanContext span);
  static ContextPtr WithBaggage(const ContextPtr& parent, Baggage baggage);

  ~Context();

  // SteadyTime::max() when there is no deadline.
  SteadyTime deadline() const { return deadline_; }
  bool HasDeadline() const { return deadline_ != SteadyTime::max(); }
  // Empty while the context lives; once it has ended, the first of its two ends:
  // Canceled() when it was cancelled before its deadline passed, DeadlineExceeded() when
  // the deadline passed first (also when a cancellation followed).
  Error Err() const;
  bool Done() const { return !Err().ok(); }
  // Runs `fn` once when this context is cancelled (at once, on this thread, if it already
  // is). Deadlines do not trigger it: only cancellation, own or inherited, does. `fn` runs
  // on the cancelling thread, which may be one of the transport's: it must not block.
  void OnCancel(std::function<void()> fn) const;

  const std::string& peer() const;
  const Metadata& metadata() const;
  // First value of `key` (lower case), or nullptr.
  const std::string* MetadataValue(std::string_view key) const;
  // The innermost span identity, or an invalid one.
  const SpanContext& span() const { return span_ ? *span_ : NoSpan(); }
  // The innermost baggage, or an empty one.
  const Baggage& baggage() const { return baggage_ ? *baggage_ : NoBaggage(); }
  // The arena of the served call this context belongs to (null outside a call): objects
  // that live with the call are made there (ArenaAllocator). Contexts derived from this one
  // are made there too.
  CallArena* arena() const { return arena_; }

  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Only the factories above make contexts; the key lets them do it in one allocation.
  class Key {
    friend class Context;
    Key() = default;
  };
  explicit Context(Key) {}

 private:
  struct Origin;
  struct CancelState;
  static std::shared_ptr<Context> New(CallArena* arena) {
    auto ctx = std::allocate_shared<Context>(ArenaAllocator<Context>(arena), Key());
    ctx->arena_ = arena;
    return ctx;
  }
  // A child seeing everything of `parent`; the factories then change what they add.
  static std::shared_ptr<Context> DerivedFrom(const ContextPtr& parent);
  static const SpanContext& NoSpan();
  static const Baggage& NoBaggage();

  ContextPtr parent_;
  std::shared_ptr<const Origin> origin_;
  std::shared_ptr<CancelState> cancel_;  // nearest cancellable state, own or inherited
  std::shared_ptr<const SpanContext> span_;
  std::shared_ptr<const Baggage> baggage_;
  SteadyTime deadline_ = SteadyTime::max();
  CallArena* arena_ = nullptr;  // kept alive by this context's own allocation
};

}  // namespace quarnel::frame
