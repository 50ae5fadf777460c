#include "frame/core/context.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "frame/base/hex.h"

namespace quarnel::frame {

struct Context::Origin {
  std::string peer;
  Metadata metadata;
};

// Cancellation of one node. A child registers with its parent's state so that cancelling
// the parent cancels it too; the child unregisters when it is cancelled or destroyed.
struct Context::CancelState {
  std::atomic<bool> cancelled{false};
  std::mutex mu;
  std::function<bool()> probe;                       // guarded by mu
  std::vector<std::weak_ptr<CancelState>> children;  // guarded by mu
  std::vector<std::function<void()>> on_cancel;      // guarded by mu
  std::shared_ptr<CancelState> parent;

  void Cancel() {
    if (cancelled.exchange(true)) return;
    std::vector<std::weak_ptr<CancelState>> kids;
    std::vector<std::function<void()>> callbacks;
    {
      std::lock_guard lock(mu);
      probe = nullptr;
      kids.swap(children);
      callbacks.swap(on_cancel);
    }
    for (auto& weak : kids) {
      if (auto kid = weak.lock()) kid->Cancel();
    }
    for (auto& fn : callbacks) fn();
  }

  void AddCallback(std::function<void()> fn) {
    {
      std::lock_guard lock(mu);
      if (!cancelled.load()) {
        on_cancel.push_back(std::move(fn));
        return;
      }
    }
    fn();
  }

  bool IsCancelled() {
    if (cancelled.load(std::memory_order_acquire)) return true;
    bool seen;
    {
      std::lock_guard lock(mu);
      seen = probe && probe();
    }
    if (seen) {
      Cancel();  // seen once, it stays so
      return true;
    }
    // Ask the parent without holding our lock: its cancellation reaches us through Cancel.
    return parent ? parent->IsCancelled() : false;
  }

  static std::shared_ptr<CancelState> Child(const std::shared_ptr<CancelState>& parent) {
    auto state = std::make_shared<CancelState>();
    if (parent) {
      state->parent = parent;
      std::lock_guard lock(parent->mu);
      if (parent->cancelled.load()) {
        state->cancelled = true;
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

ContextPtr Context::Background() {
  static const ContextPtr kBackground = [] {
    std::shared_ptr<Context> ctx = New();
    ctx->origin_ = std::make_shared<Origin>();
    return ctx;
  }();
  return kBackground;
}

std::pair<ContextPtr, CancelFunc> Context::ForCall(CallOrigin origin, std::function<bool()> probe) {
  // What the call's contexts share lives in one block: the origin and the cancellation.
  struct Shared {
    Origin origin;
    CancelState cancel;
  };
  auto shared = std::make_shared<Shared>();
  shared->origin = Origin{std::move(origin.peer), std::move(origin.metadata)};
  shared->cancel.probe = std::move(probe);
  std::shared_ptr<Context> ctx = New();
  CancelState* cancel = &shared->cancel;
  ctx->origin_ = std::shared_ptr<const Origin>(shared, &shared->origin);
  ctx->cancel_ = std::shared_ptr<CancelState>(std::move(shared), cancel);
  if (origin.deadline) ctx->deadline_ = *origin.deadline;
  auto state = ctx->cancel_;
  return {ctx, [state] { state->Cancel(); }};
}

std::shared_ptr<Context> Context::DerivedFrom(const ContextPtr& parent) {
  std::shared_ptr<Context> ctx = New();
  ctx->parent_ = parent;
  ctx->origin_ = parent->origin_;
  ctx->cancel_ = parent->cancel_;
  ctx->span_ = parent->span_;
  ctx->baggage_ = parent->baggage_;
  ctx->deadline_ = parent->deadline_;
  return ctx;
}

std::pair<ContextPtr, CancelFunc> Context::WithCancel(const ContextPtr& parent) {
  return WithDeadline(parent, SteadyTime::max());
}

std::pair<ContextPtr, CancelFunc> Context::WithDeadline(const ContextPtr& parent,
                                                        SteadyTime deadline) {
  std::shared_ptr<Context> ctx = DerivedFrom(parent);
  ctx->cancel_ = CancelState::Child(parent->cancel_);
  ctx->deadline_ = std::min(parent->deadline_, deadline);
  auto state = ctx->cancel_;
  return {ctx, [state] { state->Cancel(); }};
}

ContextPtr Context::WithEarlierDeadline(const ContextPtr& parent, SteadyTime deadline) {
  std::shared_ptr<Context> ctx = DerivedFrom(parent);
  ctx->deadline_ = std::min(parent->deadline_, deadline);
  return ctx;
}

ContextPtr Context::WithSpan(const ContextPtr& parent, SpanContext span) {
  std::shared_ptr<Context> ctx = DerivedFrom(parent);
  ctx->span_ = std::make_shared<const SpanContext>(std::move(span));
  return ctx;
}

ContextPtr Context::WithBaggage(const ContextPtr& parent, Baggage baggage) {
  std::shared_ptr<Context> ctx = DerivedFrom(parent);
  ctx->baggage_ = std::make_shared<const Baggage>(std::move(baggage));
  return ctx;
}

Error Context::Err() const {
  if (cancel_ && cancel_->IsCancelled()) {
    // A context whose deadline passed before it was cancelled reports the deadline.
    if (HasDeadline() && SteadyNow() >= deadline_) return Error::DeadlineExceeded();
    return Error::Canceled();
  }
  if (HasDeadline() && SteadyNow() >= deadline_) return Error::DeadlineExceeded();
  return {};
}

void Context::OnCancel(std::function<void()> fn) const {
  if (cancel_) cancel_->AddCallback(std::move(fn));
}

const std::string& Context::peer() const { return origin_->peer; }
const Metadata& Context::metadata() const { return origin_->metadata; }

const std::string* Context::MetadataValue(std::string_view key) const {
  for (const auto& [k, v] : origin_->metadata) {
    if (k == key) return &v;
  }
  return nullptr;
}

}  // namespace quarnel::frame
