// The circuit breaker of one method: adaptive client-side throttling over a rolling window.
//
// The window covers 10 seconds in 40 buckets of 250 ms, each counting successes, failures
// and drops; time comes from the replaceable clock. The decision reads the window once,
// oldest bucket first and the current one included:
//   total    = successes + failures + drops;   accepts = successes;
//   failing run = consecutive buckets with failures (a bucket with a success resets it);
//   working run = consecutive buckets with successes (a bucket with a failure resets it);
//   weight w = 1.5, or 1.5 - 0.4 * (failing run - 1) / 30 but not below 1.1 when the
//   failing run is 3 or more;
//   drop ratio p = ((total - 5) - w * accepts) / (total + 1).
// p <= 0 admits. Otherwise a call more than one second after the last noted pass is
// admitted (and noted); else p is divided by 2.5 when the working run is 3 or more, and
// the call is rejected with probability p (admitted and noted otherwise).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "frame/base/mutex.h"
#include "frame/chain/handler.h"
#include "frame/core/clock.h"

namespace quarnel::frame::interceptors {

// What the decision reads from the window.
struct BreakerHistory {
  int64_t total = 0;
  int64_t accepts = 0;
  int failing_run = 0;
  int working_run = 0;
};

// The drop ratio p of `h` before the working-run division.
double DropRatio(const BreakerHistory& h);

class Breaker {
 public:
  // A uniform draw in [0, 1).
  using Random = std::function<double()>;

  static constexpr int kBuckets = 40;
  static constexpr Duration kBucketSpan = std::chrono::milliseconds(250);

  explicit Breaker(Random random);
  Breaker(const Breaker&) = delete;
  Breaker& operator=(const Breaker&) = delete;

  // Decides whether a call may run now. A rejection is recorded as a drop.
  bool Allow();
  void MarkSuccess() { Record(&Bucket::success); }
  void MarkFailure() { Record(&Bucket::failure); }

  // The window as the next decision would read it.
  BreakerHistory History();

 private:
  struct Bucket {
    int64_t success = 0;
    int64_t failure = 0;
    int64_t drop = 0;
  };
  static constexpr int64_t kNoPass = INT64_MIN;

  void Record(int64_t Bucket::*counter);
  // Moves the current bucket to `now`, clearing the buckets it passes. Needs mu_.
  void Advance(SteadyTime now) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  BreakerHistory ReadLocked() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  const Random random_;
  Mutex mu_;
  std::array<Bucket, kBuckets> buckets_ ABSL_GUARDED_BY(mu_);
  int current_ ABSL_GUARDED_BY(mu_) = 0;
  SteadyTime current_start_ ABSL_GUARDED_BY(mu_);
  // The window's sums, kept as buckets fill and clear: with them a healthy window is
  // recognised without reading every bucket.
  int64_t total_ ABSL_GUARDED_BY(mu_) = 0;
  int64_t accepts_ ABSL_GUARDED_BY(mu_) = 0;
  // Steady nanoseconds of the last noted pass, or kNoPass.
  std::atomic<int64_t> last_pass_{kNoPass};
};

// The breakers of one server's chains, one per full method name, created on first use and
// never removed. Thread-safe.
class BreakerRegistry {
 public:
  // Breakers draw from `random` (null: the default source).
  explicit BreakerRegistry(Breaker::Random random = nullptr) : random_(std::move(random)) {}

  std::shared_ptr<Breaker> Get(const std::string& full_method);
  // The breaker of `info`'s method, found by the method's index where it has one: a load
  // instead of a locked look-up. It lives as long as this registry.
  Breaker& For(const chain::UnaryInfo& info);

 private:
  static constexpr size_t kIndexed = 64;  // methods a server serves, with room

  const Breaker::Random random_;
  SharedMutex mu_;
  std::unordered_map<std::string, std::shared_ptr<Breaker>> breakers_ ABSL_GUARDED_BY(mu_);
  // Filled on each method's first call; an entry once set never changes.
  std::array<std::atomic<Breaker*>, kIndexed> by_index_{};
};

}  // namespace quarnel::frame::interceptors
