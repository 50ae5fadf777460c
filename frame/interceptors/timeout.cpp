#include "frame/interceptors/timeout.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "frame/core/stacktrace.h"
#include "frame/core/timer_queue.h"

namespace quarnel::frame::interceptors {
namespace {

// Limits past this are treated as this: far beyond any call, and safe to add to a time.
constexpr Duration kLongestLimit = std::chrono::hours(24 * 365 * 100);

// The relayed value reaches the peer inside the message of the 13 answer, and peers bound
// the size of what they accept there (gRPC C++ clients: 8 KiB of metadata, in which each
// line break takes three bytes). A full stack easily exceeds that and would turn the answer
// into a transport error, so the relayed stack keeps its innermost frames within a budget.
constexpr size_t kRelayedStackBudget = 2048;

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  size_t begin = s.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  size_t end = s.find_last_not_of(kSpace);
  return s.substr(begin, end - begin + 1);
}

// `stack` trimmed of surrounding white space, cut after the last whole line that fits the
// budget (or within the first line when none does), with "..." marking a cut.
void AppendRelayedStack(std::string& out, std::string_view stack) {
  stack = TrimSpace(stack);
  if (stack.size() <= kRelayedStackBudget) {
    out += stack;
    return;
  }
  size_t cut = stack.rfind('\n', kRelayedStackBudget);
  if (cut == std::string_view::npos || cut == 0) cut = kRelayedStackBudget;
  out += stack.substr(0, cut);
  out += "\n...";
}

// One call under the link. Whichever comes first, the inner answer, the timer or the
// caller's cancellation, answers the call; the others are dropped. The inner part's context
// ends with the deadline; once the call is answered, the call's root context is cancelled,
// which ends it too.
class TimedCall : public std::enable_shared_from_this<TimedCall> {
 public:
  TimedCall(ContextPtr derived, chain::UnaryDone done)
      : derived_(std::move(derived)), done_(std::move(done)), entry_(&TimedCall::Fire, this) {}

  // Arms the timer for the derived deadline (by the process clock, which tests may replace;
  // the timer thread waits in real time for the same span) and answers at once when the
  // caller cancels. Does nothing once the call is answered.
  void Arm() {
    // Weak: the context would otherwise keep the call alive until it is cancelled. Until
    // the call is answered, the timer or the inner part holds it.
    derived_->OnCancel([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->End();
    });
    if (answered_.load(std::memory_order_acquire)) return;
    // The queued entry keeps the call alive through armed_, so that the entry itself is a
    // bare pointer inside the call. Whoever takes the entry out of the queue drops armed_:
    // the timer when it fires, or a Cancel that finds it still queued (never both).
    armed_ = shared_from_this();
    Timers().Arm(entry_, derived_->deadline());
    // An answer that came while the timer was being armed could not cancel it.
    if (answered_.load(std::memory_order_acquire)) CancelTimer();
  }

  void InnerAnswered(chain::UnaryOutcome outcome) {
    if (answered_.exchange(true, std::memory_order_acq_rel)) return;
    CancelTimer();
    if (outcome.error.Is(Error::Kind::kPanic)) outcome = {nullptr, RelayPanic(outcome.error)};
    done_(std::move(outcome));
  }

  // The derived context has ended (its deadline passed, the caller cancelled, or it had
  // already ended): answers with its first end.
  void End() {
    if (answered_.exchange(true, std::memory_order_acq_rel)) return;
    CancelTimer();
    Error err =
        derived_->Err().Is(Error::Kind::kCanceled) ? Error::Canceled() : Error::DeadlineExceeded();
    done_({nullptr, std::move(err)});
  }

 private:
  // The timer's entry has come due: the deadline has passed.
  static void Fire(void* owner) {
    std::shared_ptr<TimedCall> keep = std::move(static_cast<TimedCall*>(owner)->armed_);
    keep->End();
  }

  // Callers hold a reference of their own, so dropping armed_ here never ends the object.
  void CancelTimer() {
    if (Timers().Cancel(entry_)) armed_.reset();
  }

  const ContextPtr derived_;
  const chain::UnaryDone done_;
  std::atomic<bool> answered_{false};
  TimerQueue::Entry entry_;
  // Set by Arm before the timer is queued; then owned by whoever takes the entry out of the
  // queue (the timer when it fires, or the Cancel that removed it), which the queue's lock
  // orders.
  std::shared_ptr<TimedCall> armed_;
};

}  // namespace

Error RelayPanic(const Error& inner) {
  std::string value = inner.text();
  value += "\n\n";
  AppendRelayedStack(value, inner.stack());
  return Error::Panic(std::move(value), CurrentStack(1));
}

chain::UnaryInterceptor UnaryTimeoutInterceptor(Duration timeout,
                                                const std::vector<MethodTimeoutConf>& methods) {
  auto limits = std::make_shared<std::unordered_map<std::string, Duration>>();
  for (const auto& m : methods) {
    if (!m.FullMethod.empty()) (*limits)[m.FullMethod] = m.Timeout;  // the later entry counts
  }
  return [timeout, limits](const ContextPtr& ctx, const chain::RequestPtr& req,
                           const chain::UnaryInfo& info, const chain::UnaryHandler& next,
                           chain::UnaryDone done) {
    Duration limit = timeout;
    if (!limits->empty()) {
      if (auto it = limits->find(info.full_method); it != limits->end()) limit = it->second;
    }
    limit = std::clamp(limit, Duration::zero(), kLongestLimit);
    ContextPtr derived = Context::WithEarlierDeadline(ctx, SteadyNow() + limit);
    auto call = std::allocate_shared<TimedCall>(ArenaAllocator<TimedCall>(ctx->arena()), derived,
                                                std::move(done));
    if (derived->Err()) {
      // Already ended (a zero limit, a caller whose deadline has passed or who has
      // cancelled): answer now; the rest still runs, with the ended context, and its
      // answer is dropped.
      call->End();
    } else {
      call->Arm();
    }
    chain::UnaryDone inner(ctx->arena(), [call](chain::UnaryOutcome outcome) {
      call->InnerAnswered(std::move(outcome));
    });
    chain::RunGuarded([&] { next(derived, req, std::move(inner)); },
                      [&](Error panic) {
                        call->InnerAnswered({nullptr, std::move(panic)});
                      });
  };
}

}  // namespace quarnel::frame::interceptors
