/*
 * Rejects a random share of a method's calls once its recent results hold too few successes. Allow
 * rolls the ring of buckets forward to the present, passes a healthy window on the running sums
 * alone, and otherwise reads the whole ring to work out the odds. Outcomes and rejections both
 * enter through Record, so drops weigh on later decisions too. The mutex guards the ring and its
 * sums, while the time of the last noted pass is an atomic used outside it.
 */
#include "frame/interceptors/breaker.h"

#include <algorithm>
#include <random>

namespace quarnel::frame::interceptors {
namespace {

constexpr double kBaseWeight = 1.5;
constexpr double kMinWeight = 1.1;
constexpr int kFailingRunForWeight = 3;
constexpr int kWorkingRunForRelief = 3;
constexpr double kWorkingRelief = 2.5;
// With no successes at all, five requests give a ratio of 0 and still pass; the sixth gives 1/7.
constexpr int64_t kProtection = 5;
constexpr Duration kForcedPassInterval = std::chrono::seconds(1);

int64_t Nanos(SteadyTime t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

double DefaultRandom() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

}  // namespace

double DropRatio(const BreakerHistory& h) {
  double weight = kBaseWeight;
  if (h.failing_run >= kFailingRunForWeight) {
    // A longer failing run lowers the weight and so raises the ratio: a run of 3 gives about 1.47,
    // and 31 or more gives 1.1.
    weight = std::max(kMinWeight, kBaseWeight - 0.4 * (h.failing_run - 1) / 30.0);
  }
  // For 100 requests with 40 accepted at weight 1.5 this is (95 - 60) / 101, about 0.35. The added
  // 1 keeps an empty window from dividing by zero.
  return (static_cast<double>(h.total - kProtection) - weight * static_cast<double>(h.accepts)) /
         static_cast<double>(h.total + 1);
}

Breaker::Breaker(Random random)
    : random_(random ? std::move(random) : Random(DefaultRandom)), current_start_(SteadyNow()) {}

void Breaker::Advance(SteadyTime now) {
  if (now < current_start_) {
    // The clock was replaced by one that is behind (tests): restart the bucket's span.
    current_start_ = now;
    return;
  }
  int64_t spans = (now - current_start_) / kBucketSpan;
  if (spans == 0) return;
  // One full lap clears everything, so a long idle time costs at most kBuckets steps.
  for (int64_t i = 0, n = std::min<int64_t>(spans, kBuckets); i < n; ++i) {
    current_ = (current_ + 1) % kBuckets;
    Bucket& cleared = buckets_[current_];
    total_ -= cleared.success + cleared.failure + cleared.drop;
    accepts_ -= cleared.success;
    cleared = Bucket{};
  }
  // Moves by whole spans to keep the remainder: after 600 ms the start advances 500 ms.
  current_start_ += spans * kBucketSpan;
}

BreakerHistory Breaker::ReadLocked() const {
  BreakerHistory h;
  // The bucket after the current one is the oldest, so the runs end at the present.
  for (int i = 1; i <= kBuckets; ++i) {
    const Bucket& b = buckets_[(current_ + i) % kBuckets];
    h.total += b.success + b.failure + b.drop;
    h.accepts += b.success;
    // A bucket with only drops, or an empty one, leaves both runs as they are.
    if (b.success > 0) {
      h.failing_run = 0;
    } else if (b.failure > 0) {
      ++h.failing_run;
    }
    if (b.failure > 0) {
      h.working_run = 0;
    } else if (b.success > 0) {
      ++h.working_run;
    }
  }
  return h;
}

BreakerHistory Breaker::History() {
  MutexLock lock(mu_);
  Advance(SteadyNow());
  return ReadLocked();
}

void Breaker::Record(int64_t Bucket::*counter) {
  MutexLock lock(mu_);
  Advance(SteadyNow());
  ++(buckets_[current_].*counter);
  ++total_;
  if (counter == &Bucket::success) ++accepts_;
}

bool Breaker::Allow() {
  SteadyTime now = SteadyNow();
  BreakerHistory h;
  {
    MutexLock lock(mu_);
    Advance(now);
    // The ratio is positive only when the requests outnumber the protection plus the
    // accepts times the weight, which is never below kMinWeight: short of that, the runs
    // that choose the weight do not matter and the call passes.
    if (static_cast<double>(total_ - kProtection) <= kMinWeight * static_cast<double>(accepts_)) {
      return true;
    }
    h = ReadLocked();
  }
  double p = DropRatio(h);
  if (p <= 0) return true;

  int64_t last = last_pass_.load(std::memory_order_relaxed);
  // kNoPass is tested first because subtracting INT64_MIN would overflow.
  if (last != kNoPass && Nanos(now) - last > kForcedPassInterval.count()) {
    last_pass_.store(Nanos(now), std::memory_order_relaxed);
    return true;
  }
  if (h.working_run >= kWorkingRunForRelief) p /= kWorkingRelief;
  if (random_() < p) {
    // Record locks the mutex itself, so this must stay outside the locked block above.
    Record(&Bucket::drop);
    return false;
  }
  last_pass_.store(Nanos(now), std::memory_order_relaxed);
  return true;
}

Breaker& BreakerRegistry::For(const chain::UnaryInfo& info) {
  if (info.index >= kIndexed) return *Get(info.full_method);
  std::atomic<Breaker*>& slot = by_index_[info.index];
  Breaker* breaker = slot.load(std::memory_order_acquire);
  if (breaker == nullptr) {
    // The map keeps it alive; two first calls at once store the same one.
    breaker = Get(info.full_method).get();
    slot.store(breaker, std::memory_order_release);
  }
  return *breaker;
}

std::shared_ptr<Breaker> BreakerRegistry::Get(const std::string& full_method) {
  {
    ReaderMutexLock lock(mu_);
    if (auto it = breakers_.find(full_method); it != breakers_.end()) return it->second;
  }
  WriterMutexLock lock(mu_);
  // Another thread may have added the breaker between the two locks, so only an empty slot is
  // filled.
  auto& slot = breakers_[full_method];
  if (!slot) slot = std::make_shared<Breaker>(random_);
  return slot;
}

}  // namespace quarnel::frame::interceptors
