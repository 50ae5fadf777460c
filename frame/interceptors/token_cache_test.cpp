// The token cache: lookups merged per app, failures not cached, lifetimes varied within
// 5% either way, and the per-minute stat line.
#include "frame/interceptors/token_cache.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "frame/log/log.h"
#include "frame/log/sink.h"
#include "frame/log/test_hooks.h"

namespace quarnel::frame::interceptors {
namespace {

using namespace std::chrono_literals;
using Lookup = TokenCache::Lookup;

std::shared_ptr<TokenCache> ManualCache(Duration lifetime = 5min) {
  return TokenCache::New("proc", {.lifetime = lifetime, .tick = 1s, .run_timers = false});
}

// Records the outcomes its waiters receive, in order.
struct Answers {
  std::vector<std::string> got;
  TokenCache::Waiter Waiter(std::string who, ContextPtr ctx = Context::Background()) {
    return {std::move(ctx), [this, who](const Lookup& l) {
              got.push_back(who + "=" + (l.ok() ? l.value() : "error " + l.error().text()));
            }};
  }
};

TEST(TokenCacheTest, OneLookupPerAppSharedByItsWaiters) {
  auto cache = ManualCache();
  Answers answers;
  EXPECT_EQ(cache->Compare("app", "tok"), TokenCache::Match::kAbsent);
  EXPECT_TRUE(cache->Await("app", answers.Waiter("a")));    // starts the lookup
  EXPECT_FALSE(cache->Await("app", answers.Waiter("b")));   // waits for it
  EXPECT_TRUE(cache->Await("other", answers.Waiter("c")));  // another app: its own lookup
  EXPECT_TRUE(answers.got.empty());

  cache->Finish("app", Lookup(std::string("tok")));
  EXPECT_EQ(answers.got, (std::vector<std::string>{"a=tok", "b=tok"}));
  EXPECT_EQ(cache->Compare("app", "tok"), TokenCache::Match::kEqual);
  EXPECT_EQ(cache->Compare("app", "tok2"), TokenCache::Match::kDifferent);
  EXPECT_EQ(cache->Compare("app", "to"), TokenCache::Match::kDifferent);
  // Cached meanwhile: answered at once, no lookup.
  EXPECT_FALSE(cache->Await("app", answers.Waiter("d")));
  EXPECT_EQ(answers.got.back(), "d=tok");

  // A failure answers its waiters and is not kept: the next caller asks again.
  cache->Finish("other", Lookup(Error::Plain("redis: nil")));
  EXPECT_EQ(answers.got.back(), "c=error redis: nil");
  EXPECT_EQ(cache->Compare("other", "x"), TokenCache::Match::kAbsent);
  EXPECT_TRUE(cache->Await("other", answers.Waiter("e")));
  EXPECT_EQ(cache->Size(), 1u);
}

TEST(TokenCacheTest, UnwantedLookupsAreDropped) {
  auto cache = ManualCache();
  Answers answers;
  auto [ended, cancel_ended] = Context::WithCancel(Context::Background());
  cancel_ended();
  auto [live, cancel_live] = Context::WithCancel(Context::Background());
  ASSERT_TRUE(cache->Await("app", answers.Waiter("ended", ended)));
  ASSERT_FALSE(cache->Await("app", answers.Waiter("live", live)));
  EXPECT_FALSE(cache->DropIfUnwanted("app"));  // someone still waits
  EXPECT_TRUE(answers.got.empty());
  cancel_live();
  EXPECT_TRUE(cache->DropIfUnwanted("app"));
  EXPECT_EQ(answers.got, (std::vector<std::string>{"ended=error context canceled",
                                                   "live=error context canceled"}));
  EXPECT_TRUE(cache->Await("app", answers.Waiter("next")));  // a new lookup starts
}

TEST(TokenCacheTest, EntriesLiveTheirLifetimeWithinFivePercent) {
  auto cache = ManualCache(100s);
  constexpr int kApps = 200;
  for (int i = 0; i < kApps; ++i) {
    std::string app = "app" + std::to_string(i);
    ASSERT_TRUE(cache->Await(app, {Context::Background(), [](const Lookup&) {}}));
    cache->Finish(app, Lookup(std::string("t")));
  }
  std::vector<size_t> left;  // entries left after each tick
  for (int tick = 1; tick <= 110; ++tick) {
    cache->Tick();
    left.push_back(cache->Size());
  }
  EXPECT_EQ(left[93], size_t{kApps});  // after 94 s: every lifetime is at least 95 s
  EXPECT_EQ(left[105], 0u);            // after 106 s: none is longer than 105 s
  // Lifetimes are spread: some entries are gone after 100 s, others not yet.
  EXPECT_GT(left[99], 0u);
  EXPECT_LT(left[99], size_t{kApps});
}

class MemorySink : public log::Sink {
 public:
  Error Write(std::string_view line) override {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
    return {};
  }
  Error Close() override { return {}; }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST(TokenCacheTest, StatLineOnlyInMinutesTheCacheWasAsked) {
  log::test_hooks::ResetFacility();
  auto sink = std::make_shared<MemorySink>();
  LogConf conf;
  conf.Encoding = "plain";
  conf.Stat = true;
  (void)log::SetUp(conf);
  log::test_hooks::InstallSinks({sink, sink, sink, sink, sink}, Duration::zero());

  auto cache = ManualCache();
  cache->ReportStat();  // not asked: no line
  ASSERT_TRUE(cache->Await("app", {Context::Background(), [](const Lookup&) {}}));
  cache->Finish("app", Lookup(std::string("tok")));
  EXPECT_EQ(cache->Compare("app", "tok"), TokenCache::Match::kEqual);
  EXPECT_EQ(cache->Compare("app", "bad"), TokenCache::Match::kDifferent);
  EXPECT_EQ(cache->Compare("app", "tok"), TokenCache::Match::kEqual);
  EXPECT_EQ(cache->Compare("new", "tok"), TokenCache::Match::kAbsent);
  cache->ReportStat();
  cache->ReportStat();  // the counters started again: no line
  log::test_hooks::ResetFacility();

  std::vector<std::string> lines = sink->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" stat "), std::string::npos) << lines[0];
  EXPECT_NE(
      lines[0].find("\tcache(proc) - qpm: 4, hit_ratio: 75.0%, elements: 1, hit: 3, miss: 1\t"),
      std::string::npos)
      << lines[0];
}

}  // namespace
}  // namespace quarnel::frame::interceptors
