/*
 * Holds found tokens in a map, expires them through a wheel of buckets, and keeps a list of
 * waiters for each app being looked up. A caller whose Compare finds nothing goes on to Await; the
 * one told to do the lookup must end it with Finish or a successful DropIfUnwanted, or later
 * callers queue behind it without an answer. One mutex guards the map, the lists and the wheel.
 * Waiters are called after it is released, so they may call the cache again.
 */
#include "frame/interceptors/token_cache.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cmath>

#include "frame/core/executor.h"
#include "frame/core/timer_queue.h"
#include "frame/log/log.h"

namespace quarnel::frame::interceptors {

// The sizes must match first: CRYPTO_memcmp reads the same number of bytes from both sides.
bool SameToken(std::string_view want, std::string_view got) {
  return want.size() == got.size() && CRYPTO_memcmp(want.data(), got.data(), got.size()) == 0;
}

std::shared_ptr<TokenCache> TokenCache::New(std::string name, Options options) {
  auto cache = std::make_shared<TokenCache>(std::move(name), options);
  // Started here and not in the constructor, where weak_from_this would still be empty.
  if (options.run_timers) {
    cache->Repeat(options.tick, &TokenCache::Tick);
    cache->Repeat(std::chrono::minutes(1), &TokenCache::ReportStat);
  }
  return cache;
}

TokenCache::TokenCache(std::string name, Options options)
    : name_(std::move(name)), options_(options), random_(std::random_device()()) {
  // Room for the longest lifetime, so an entry never waits a whole turn of the wheel.
  double longest = static_cast<double>(options_.lifetime.count()) * (1 + options_.deviation) /
                   static_cast<double>(options_.tick.count());
  // With the default options 300 s * 1.05 / 1 s gives 315 steps, hence 317 buckets.
  wheel_.resize(static_cast<size_t>(std::ceil(longest)) + 2);
}

void TokenCache::Repeat(Duration interval, void (TokenCache::*fn)()) {
  std::weak_ptr<TokenCache> weak = weak_from_this();
  Timers().After(interval, [weak, interval, fn] {
    // The weak pointer lets the cache die with a timer pending. The next run is queued after `fn`
    // returns, so runs of one `fn` never overlap.
    if (auto self = weak.lock()) {
      ((*self).*fn)();
      self->Repeat(interval, fn);
    }
  });
}

TokenCache::Match TokenCache::Compare(const std::string& app, std::string_view token) {
  Match match = Match::kAbsent;
  {
    MutexLock lock(mu_);
    auto it = entries_.find(app);
    if (it != entries_.end()) {
      match = SameToken(it->second.token, token) ? Match::kEqual : Match::kDifferent;
    }
  }
  (match == Match::kAbsent ? misses_ : hits_).fetch_add(1, std::memory_order_relaxed);
  return match;
}

bool TokenCache::Await(const std::string& app, Waiter waiter) {
  MutexLock lock(mu_);
  if (auto it = entries_.find(app); it != entries_.end()) {
    // Copied under the lock, since a tick may erase the entry once it is released.
    Lookup found(it->second.token);
    lock.Unlock();
    waiter.fn(found);
    return false;
  }
  // A list in waiting_ means that a lookup is running; whoever creates the list starts it.
  auto [it, first] = waiting_.try_emplace(app);
  it->second.push_back(std::move(waiter));
  return first;
}

bool TokenCache::DropIfUnwanted(const std::string& app) {
  std::vector<Waiter> waiters;
  {
    MutexLock lock(mu_);
    auto it = waiting_.find(app);
    if (it != waiting_.end()) {
      for (const Waiter& w : it->second) {
        // Checked and removed under one lock, so no live caller can join a list that is being
        // dropped.
        if (!w.ctx->Done()) return false;
      }
      waiters = std::move(it->second);
      waiting_.erase(it);
    }
  }
  const Lookup canceled(Error::Canceled());
  for (const Waiter& w : waiters) w.fn(canceled);
  return true;
}

void TokenCache::Finish(const std::string& app, const Lookup& outcome) {
  std::vector<Waiter> waiters;
  {
    MutexLock lock(mu_);
    if (auto it = waiting_.find(app); it != waiting_.end()) {
      waiters = std::move(it->second);
      waiting_.erase(it);
    }
    // Done under the same lock as removing the list: after a successful lookup a new caller finds
    // either the list or the token, never a gap that would start a second lookup.
    if (outcome.ok()) InsertLocked(app, outcome.value());
  }
  for (const Waiter& w : waiters) w.fn(outcome);
}

void TokenCache::InsertLocked(const std::string& app, std::string token) {
  std::uniform_real_distribution<double> vary(-options_.deviation, options_.deviation);
  double lifetime = static_cast<double>(options_.lifetime.count()) * (1 + vary(random_));
  auto steps =
      static_cast<size_t>(std::ceil(lifetime / static_cast<double>(options_.tick.count())));
  // Zero steps, or a full turn, would land in the current bucket, which is not visited again until
  // the wheel has gone round.
  steps = std::clamp<size_t>(steps, 1, wheel_.size() - 1);
  uint64_t generation = ++generations_;
  entries_.insert_or_assign(app, Entry{std::move(token), generation});
  wheel_[(cursor_ + steps) % wheel_.size()].push_back({app, generation});
}

void TokenCache::Tick() {
  MutexLock lock(mu_);
  cursor_ = (cursor_ + 1) % wheel_.size();
  for (const Due& due : wheel_[cursor_]) {
    // A replaced entry leaves its old record in the wheel; the generation keeps that record from
    // erasing the newer token.
    auto it = entries_.find(due.app);
    if (it != entries_.end() && it->second.generation == due.generation) entries_.erase(it);
  }
  wheel_[cursor_].clear();
}

size_t TokenCache::Size() {
  MutexLock lock(mu_);
  return entries_.size();
}

void TokenCache::ReportStat() {
  int64_t hits = hits_.exchange(0, std::memory_order_relaxed);
  int64_t misses = misses_.exchange(0, std::memory_order_relaxed);
  int64_t asked = hits + misses;
  // Also keeps the ratio below from dividing by zero.
  if (asked == 0) return;
  double ratio = 100.0 * static_cast<double>(hits) / static_cast<double>(asked);
  log::Statf("cache({}) - qpm: {}, hit_ratio: {:.1f}%, elements: {}, hit: {}, miss: {}", name_,
             asked, ratio, Size(), hits, misses);
}

}  // namespace quarnel::frame::interceptors
