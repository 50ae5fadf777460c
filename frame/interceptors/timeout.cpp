#include "frame/interceptors/timeout.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "frame/core/timer_queue.h"
#include "frame/core/stacktrace.h"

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

// One call under the link. Whichever comes first, the inner answer or the timer, answers
// the call; the other is dropped. The inner part's context ends with the deadline; once the
// call is answered, the call's root context is cancelled, which ends it too.
class TimedCall : public std::enable_shared_from_this<TimedCall> {
 public:
  TimedCall(ContextPtr caller, rpc::UnaryDone done)
      : caller_(std::move(caller)), done_(std::move(done)) {}

  // Arms the timer for `deadline` (by the process clock, which tests may replace; the
  // timer thread waits in real time for the same span).
  void Arm(SteadyTime deadline) {
    Duration left = deadline - SteadyNow();
    timer_.store(Timers().After(left, [self = shared_from_this()] { self->Expire(); }),
                 std::memory_order_release);
  }

  void InnerAnswered(rpc::UnaryOutcome outcome) {
    if (answered_.exchange(true, std::memory_order_acq_rel)) return;
    Timers().Cancel(timer_.load(std::memory_order_acquire));
    if (outcome.error.Is(Error::Kind::kPanic)) outcome = {nullptr, RelayPanic(outcome.error)};
    done_(std::move(outcome));
  }

  // The derived context has ended (its deadline passed, or it had already ended).
  void Expire() {
    if (answered_.exchange(true, std::memory_order_acq_rel)) return;
    Error err =
        caller_->Err().Is(Error::Kind::kCanceled) ? Error::Canceled() : Error::DeadlineExceeded();
    done_({nullptr, std::move(err)});
  }

 private:
  const ContextPtr caller_;
  const rpc::UnaryDone done_;
  std::atomic<bool> answered_{false};
  std::atomic<TimerQueue::Id> timer_{0};
};

}  // namespace

Error RelayPanic(const Error& inner) {
  std::string value = inner.text();
  value += "\n\n";
  AppendRelayedStack(value, inner.stack());
  return Error::Panic(std::move(value), CurrentStack(1));
}

rpc::UnaryInterceptor UnaryTimeoutInterceptor(Duration timeout,
                                              const std::vector<MethodTimeoutConf>& methods) {
  auto limits = std::make_shared<std::unordered_map<std::string, Duration>>();
  for (const auto& m : methods) {
    if (!m.FullMethod.empty()) (*limits)[m.FullMethod] = m.Timeout;  // the later entry counts
  }
  return [timeout, limits](const ContextPtr& ctx, const rpc::RequestPtr& req,
                           const rpc::UnaryInfo& info, const rpc::UnaryHandler& next,
                           rpc::UnaryDone done) {
    Duration limit = timeout;
    if (!limits->empty()) {
      if (auto it = limits->find(info.full_method); it != limits->end()) limit = it->second;
    }
    limit = std::clamp(limit, Duration::zero(), kLongestLimit);
    ContextPtr derived = Context::WithEarlierDeadline(ctx, SteadyNow() + limit);
    auto call = std::make_shared<TimedCall>(ctx, std::move(done));
    if (derived->Err()) {
      // Already ended (a zero limit, or a caller whose deadline has passed): answer now;
      // the rest still runs, with the ended context, and its answer is dropped.
      call->Expire();
    } else {
      call->Arm(derived->deadline());
    }
    rpc::UnaryDone inner = [call](rpc::UnaryOutcome outcome) {
      call->InnerAnswered(std::move(outcome));
    };
    rpc::RunGuarded([&] { next(derived, req, std::move(inner)); },
                    [&](Error panic) {
                      call->InnerAnswered({nullptr, std::move(panic)});
                    });
  };
}

}  // namespace quarnel::frame::interceptors
