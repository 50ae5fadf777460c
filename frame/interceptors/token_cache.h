// The authenticator's cache of app tokens, with its lookups merged per app.
//
// An entry lives for the cache lifetime (5 minutes) varied at random by up to 5% either
// way, so that entries read together do not all expire together; an expiry wheel ticking
// once a second drops them. Only found tokens are cached: a failed lookup is asked again
// by the next caller.
//
// One lookup per app runs at a time. The first caller that misses starts it (Await
// returns true) and reports its outcome with Finish; callers that miss meanwhile queue
// behind it, and all of them are answered with the one outcome. Waiting is a queued
// continuation, never a blocked thread.
//
// Every minute in which the cache was asked, the stat line
//   "cache(<name>) - qpm: <asked>, hit_ratio: <hits / asked, %.1f>%, elements: <entries>,
//    hit: <hits>, miss: <misses>"
// is written, and the counters start again.
//
// Thread-safe. A hit takes the lock for one map lookup and a comparison; no lock is held
// across a lookup or while waiters are answered.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "frame/base/mutex.h"
#include "frame/core/clock.h"
#include "frame/core/context.h"
#include "frame/core/result.h"

namespace quarnel::frame::interceptors {

// Whether two tokens are equal, in a time that depends on their length only, so that the
// time of a comparison tells nothing about how much of a guess was right.
bool SameToken(std::string_view want, std::string_view got);

class TokenCache : public std::enable_shared_from_this<TokenCache> {
 public:
  struct Options {
    Duration lifetime = std::chrono::minutes(5);
    double deviation = 0.05;  // each entry's lifetime varies by up to this share either way
    Duration tick = std::chrono::seconds(1);  // the expiry wheel's step
    // Off in tests, which call Tick and ReportStat themselves.
    bool run_timers = true;
  };

  using Lookup = Result<std::string>;  // the app's token, or why it could not be read

  // A caller waiting for a lookup: its call's context and what to do with the outcome.
  struct Waiter {
    ContextPtr ctx;
    std::function<void(const Lookup&)> fn;
  };

  // Starts the expiry wheel and the stat reporter on the process timers, unless
  // `run_timers` is off. Both stop when the cache is gone.
  static std::shared_ptr<TokenCache> New(std::string name, Options options);

  enum class Match { kEqual, kDifferent, kAbsent };
  // Compares `token` with the cached token of `app` (in constant time for tokens of equal
  // length); a hit when cached, a miss when absent.
  Match Compare(const std::string& app, std::string_view token);

  // Waits for the token of `app`. When it has been cached meanwhile, `waiter` is called
  // at once with it; otherwise it is queued for the running lookup of `app`, or, when none
  // runs, queued and true is returned: the caller must then look the token up and report
  // with Finish.
  bool Await(const std::string& app, Waiter waiter);
  // Ends the lookup of `app` unread when nobody needs it any more (every waiter's call has
  // ended): answers the waiters with "context canceled" and returns true. Otherwise
  // changes nothing and returns false.
  bool DropIfUnwanted(const std::string& app);
  // Ends the lookup of `app`: caches a found token and answers every waiter with
  // `outcome`, in the order they came.
  void Finish(const std::string& app, const Lookup& outcome);

  size_t Size();
  // One step of the expiry wheel: drops the entries due now.
  void Tick();
  // Writes the stat line when the cache was asked since the last one, and starts the
  // counters again.
  void ReportStat();

  TokenCache(std::string name, Options options);  // use New

 private:
  struct Entry {
    std::string token;
    uint64_t generation;  // tells this entry from a later one of the same app in the wheel
  };
  struct Due {
    std::string app;
    uint64_t generation;
  };

  // Runs `fn` every `interval` on the process timers for as long as the cache lives.
  void Repeat(Duration interval, void (TokenCache::*fn)());
  void InsertLocked(const std::string& app, std::string token) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  // Constant after construction.
  const std::string name_;
  const Options options_;

  Mutex mu_;
  std::unordered_map<std::string, Entry> entries_ ABSL_GUARDED_BY(mu_);
  std::unordered_map<std::string, std::vector<Waiter>> waiting_ ABSL_GUARDED_BY(mu_);
  std::vector<std::vector<Due>> wheel_ ABSL_GUARDED_BY(mu_);
  size_t cursor_ ABSL_GUARDED_BY(mu_) = 0;
  uint64_t generations_ ABSL_GUARDED_BY(mu_) = 0;
  std::mt19937_64 random_ ABSL_GUARDED_BY(mu_);

  // This minute's counters, swapped to zero by the reporter.
  std::atomic<int64_t> hits_{0};
  std::atomic<int64_t> misses_{0};
};

}  // namespace quarnel::frame::interceptors
