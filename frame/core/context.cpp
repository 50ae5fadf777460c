/*
 * Builds the contexts a call passes along and pushes cancellation down through them. A derived
 * context copies its parent's pointers and replaces only what changes, so the parent's own span,
 * baggage and deadline stay as they were. Contexts share one CancelState until WithCancel or
 * WithDeadline makes a child state, registered with the parent's, so cancellation reaches
 * descendants but not ancestors. A deadline is only a time that Err compares: its passing runs no
 * callback here until somebody calls Cancel.
 */
#include "frame/core/context.h"

#include <algorithm>
#include <atomic>

#include "frame/base/hex.h"
#include "frame/base/mutex.h"

namespace quarnel::frame {

struct Context::Origin {
  std::string peer;
  Metadata metadata;
};

// Cancellation of one node. A child registers with its parent's state so that cancelling
// the parent cancels it too, at the parent's time; the child's registration is dropped once
// it is gone. Cancellation is pushed, never polled: whoever learns of it calls Cancel.
struct Context::CancelState {
  // The largest steady time stands for "not cancelled", so a single atomic holds both the flag and
  // the time.
  static constexpr SteadyTime::rep kLive = SteadyTime::duration::max().count();

  // The steady time of the cancellation, kLive until then. Set once.
  std::atomic<SteadyTime::rep> cancelled_at{kLive};
  Mutex mu;
  std::vector<std::weak_ptr<CancelState>> children ABSL_GUARDED_BY(mu);
  // The callbacks to run on cancellation. A call registers one (the timeout link's), which
  // the first slot holds without an allocation.
  std::function<void()> first_callback ABSL_GUARDED_BY(mu);
  std::vector<std::function<void()>> more_callbacks ABSL_GUARDED_BY(mu);

  bool Cancelled() const { return cancelled_at.load(std::memory_order_acquire) != kLive; }
  SteadyTime CancelledAt() const {
    return SteadyTime(SteadyTime::duration(cancelled_at.load(std::memory_order_acquire)));
  }

  // Only the first caller gets past the exchange, so each callback runs once and the recorded time
  // does not change. The flag is set before mu is taken, while AddCallback and Child test it under
  // mu: what they add before the swap is found in the lists, and what comes later sees the flag
  // and is dealt with at once.
  void Cancel(SteadyTime at) {
    SteadyTime::rep live = kLive;
    if (!cancelled_at.compare_exchange_strong(live, at.time_since_epoch().count(),
                                              std::memory_order_acq_rel)) {
      return;
    }
    std::vector<std::weak_ptr<CancelState>> kids;
    std::function<void()> first;
    std::vector<std::function<void()>> more;
    {
      // The lists are moved out so that children and callbacks run without mu; a callback that
      // registers another one on this state would otherwise wait for a lock its own thread holds.
      MutexLock lock(mu);
      kids.swap(children);
      first.swap(first_callback);
      more.swap(more_callbacks);
    }
    for (auto& weak : kids) {
      // Children get the same time, so they judge their deadlines by the moment of the first
      // cancellation, not by when it reached them.
      if (auto kid = weak.lock()) kid->Cancel(at);
    }
    if (first) first();
    for (auto& fn : more) fn();
  }

  void AddCallback(std::function<void()> fn) {
    {
      MutexLock lock(mu);
      if (!Cancelled()) {
        if (!first_callback) {
          first_callback = std::move(fn);
        } else {
          more_callbacks.push_back(std::move(fn));
        }
        return;
      }
    }
    // The cancellation has already come, so fn runs now, on the caller's thread and outside the
    // lock.
    fn();
  }

  static std::shared_ptr<CancelState> Child(const std::shared_ptr<CancelState>& parent,
                                            CallArena* arena) {
    auto state = std::allocate_shared<CancelState>(ArenaAllocator<CancelState>(arena));
    // Without a parent state, as below the background context, the new state stands alone and only
    // its own CancelFunc cancels it.
    if (parent) {
      MutexLock lock(parent->mu);
      if (parent->Cancelled()) {
        // A child made after the cancellation takes over its time and is not registered, since the
        // parent has nothing more to push.
        state->cancelled_at.store(parent->cancelled_at.load(std::memory_order_acquire),
                                  std::memory_order_release);
      } else {
        // Drop registrations of children that are gone, so a long-lived parent does not grow.
        std::erase_if(parent->children, [](const auto& w) { return w.expired(); });
        parent->children.push_back(state);
      }
    }
    return state;
  }
};

bool SpanContext::HasTraceId() const {
  return std::any_of(trace_id.begin(), trace_id.end(), [](uint8_t b) { return b != 0; });
}
bool SpanContext::HasSpanId() const {
  return std::any_of(span_id.begin(), span_id.end(), [](uint8_t b) { return b != 0; });
}

std::string SpanContext::TraceIdHex() const {
  return IsValid() ? HexString(trace_id) : std::string();
}
std::string SpanContext::SpanIdHex() const {
  return IsValid() ? HexString(span_id) : std::string();
}

const SpanContext& Context::NoSpan() {
  static const SpanContext kNone;
  return kNone;
}

const Baggage& Context::NoBaggage() {
  static const Baggage kNone;
  return kNone;
}

Context::~Context() = default;

// Made once, on first use, and shared by all. It gets an empty origin because peer() and
// metadata() follow that pointer unchecked, but no cancel state, so nothing can cancel it.
ContextPtr Context::Background() {
  static const ContextPtr kBackground = [] {
    std::shared_ptr<Context> ctx = New(nullptr);
    ctx->origin_ = std::make_shared<Origin>();
    return ctx;
  }();
  return kBackground;
}

std::pair<ContextPtr, CancelFunc> Context::ForCall(CallOrigin origin) {
  // What the call's contexts share lives in one block: the origin and the cancellation.
  struct Shared {
    Origin origin;
    CancelState cancel;
  };
  CallArena::Ref arena = CallArena::New();
  auto shared = std::allocate_shared<Shared>(ArenaAllocator<Shared>(arena.get()));
  shared->origin = Origin{std::move(origin.peer), std::move(origin.metadata)};
  std::shared_ptr<Context> ctx = New(arena.get());
  CancelState* cancel = &shared->cancel;
  // Both pointers lead into Shared but count references to the whole block, so it lives until the
  // last user of either part is gone.
  ctx->origin_ = std::shared_ptr<const Origin>(shared, &shared->origin);
  ctx->cancel_ = std::shared_ptr<CancelState>(std::move(shared), cancel);
  if (origin.deadline) ctx->deadline_ = *origin.deadline;
  // The function holds the state and not the context, so it may be called after the context is
  // gone, and a second call does nothing.
  auto state = ctx->cancel_;
  return {ctx, [state] { state->Cancel(SteadyNow()); }};
}

// The cancel state is shared, not copied: a context made for a span or baggage is cancelled
// together with its parent. The callers change fields only before they return the new context.
std::shared_ptr<Context> Context::DerivedFrom(const ContextPtr& parent) {
  std::shared_ptr<Context> ctx = New(parent->arena_);
  ctx->parent_ = parent;
  ctx->origin_ = parent->origin_;
  ctx->cancel_ = parent->cancel_;
  ctx->span_ = parent->span_;
  ctx->baggage_ = parent->baggage_;
  ctx->deadline_ = parent->deadline_;
  return ctx;
}

std::pair<ContextPtr, CancelFunc> Context::WithCancel(const ContextPtr& parent) {
  // The largest time never wins the std::min in WithDeadline, so the parent's deadline stays in
  // force.
  return WithDeadline(parent, SteadyTime::max());
}

std::pair<ContextPtr, CancelFunc> Context::WithDeadline(const ContextPtr& parent,
                                                        SteadyTime deadline) {
  std::shared_ptr<Context> ctx = DerivedFrom(parent);
  // A state of its own lets the returned function cancel this context and those below it without
  // touching the parent.
  ctx->cancel_ = CancelState::Child(parent->cancel_, parent->arena_);
  // A child can shorten the time but not extend it: under a parent that ends at 5 s, asking for 8
  // s still gives 5 s.
  ctx->deadline_ = std::min(parent->deadline_, deadline);
  auto state = ctx->cancel_;
  return {ctx, [state] { state->Cancel(SteadyNow()); }};
}

// Unlike WithDeadline, keeps the parent's cancel state, so there is no separate cancellation and
// no function to return.
ContextPtr Context::WithEarlierDeadline(const ContextPtr& parent, SteadyTime deadline) {
  std::shared_ptr<Context> ctx = DerivedFrom(parent);
  ctx->deadline_ = std::min(parent->deadline_, deadline);
  return ctx;
}

ContextPtr Context::WithSpan(const ContextPtr& parent, SpanContext span) {
  std::shared_ptr<Context> ctx = DerivedFrom(parent);
  ctx->span_ =
      std::allocate_shared<SpanContext>(ArenaAllocator<SpanContext>(ctx->arena_), std::move(span));
  return ctx;
}

ContextPtr Context::WithBaggage(const ContextPtr& parent, Baggage baggage) {
  std::shared_ptr<Context> ctx = DerivedFrom(parent);
  ctx->baggage_ =
      std::allocate_shared<Baggage>(ArenaAllocator<Baggage>(ctx->arena_), std::move(baggage));
  return ctx;
}

Error Context::Err() const {
  // With a deadline at 10 s, a cancellation at 12 s reports the deadline, while one at 8 s reports
  // the cancellation even when asked at 11 s.
  if (cancel_ && cancel_->Cancelled()) {
    // The first end counts: a deadline that had passed when the cancellation came.
    if (HasDeadline() && cancel_->CancelledAt() >= deadline_) return Error::DeadlineExceeded();
    return Error::Canceled();
  }
  if (HasDeadline() && SteadyNow() >= deadline_) return Error::DeadlineExceeded();
  return {};
}

// Without a cancel state fn is dropped and never runs. With one already cancelled it runs before
// this returns.
void Context::OnCancel(std::function<void()> fn) const {
  if (cancel_) cancel_->AddCallback(std::move(fn));
}

const std::string& Context::peer() const { return origin_->peer; }
const Metadata& Context::metadata() const { return origin_->metadata; }

// Keys are compared exactly and the first match wins. The pointer leads into the shared origin, so
// it is good only while something still holds that origin.
const std::string* Context::MetadataValue(std::string_view key) const {
  for (const auto& [k, v] : origin_->metadata) {
    if (k == key) return &v;
  }
  return nullptr;
}

}  // namespace quarnel::frame
