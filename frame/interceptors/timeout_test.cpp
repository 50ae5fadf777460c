/*
 * Drives the timeout link, and one case of the breaker link, through real one-link chains and
 * checks the error each call is answered with. InnerPart scripts how the rest of the chain behaves
 * and records that it ran; Call runs it behind a link and waits for the answer with a bound, so a
 * lost answer fails a test instead of hanging it. The cancellation test builds its chain by hand,
 * because it must act between the start of the call and its answer.
 */
#include "frame/interceptors/timeout.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "frame/interceptors/breaker.h"
#include "frame/interceptors/breaker_interceptor.h"

namespace quarnel::frame::interceptors {
namespace {

// Surrounding white space goes, but the indentation of the second frame stays. An empty stack
// still leaves the two line breaks after the value.
TEST(RelayPanicTest, ValueEmptyLineAndTrimmedStack) {
  std::string long_stack;
  // Ten lines of 10 characters and ninety of 11 make 1090, so one copy fits the 2048 budget and
  // three copies (3270) do not.
  for (int i = 0; i < 100; ++i) long_stack += fmt::format(" {}# frame\n", i);
  struct Case {
    std::string stack;
    std::string want;
  } cases[] = {
      {"\n 0# f at a.cpp:1\n 1# g at b.cpp:2\n\n", "boom\n\n0# f at a.cpp:1\n 1# g at b.cpp:2"},
      {"", "boom\n\n"},
  };
  for (const auto& c : cases) {
    Error relayed = RelayPanic(Error::Panic("boom", c.stack));
    EXPECT_TRUE(relayed.Is(Error::Kind::kPanic));
    EXPECT_EQ(relayed.text(), c.want);
    EXPECT_FALSE(relayed.stack().empty());  // the relaying task's own stack
  }

  // A long stack keeps whole innermost lines within its budget and marks the cut.
  std::string text =
      RelayPanic(Error::Panic("boom", std::string(3000, 'x') + "\n" + long_stack)).text();
  // The first 2048 characters hold no line break, so the cut falls inside the first line: 6 for
  // the value and its breaks, 2048 kept, 4 for the mark.
  EXPECT_EQ(text.size(), std::string("boom\n\n").size() + 2048 + 4);
  EXPECT_TRUE(text.ends_with("x\n..."));
  // Here the cut falls on a line break: the last one within the budget is at 2046, after frame 87
  // of the second copy, so the text stays slightly under the bound.
  text = RelayPanic(Error::Panic("boom", long_stack + long_stack + long_stack)).text();
  EXPECT_TRUE(text.starts_with("boom\n\n0# frame\n 1# frame\n"));
  EXPECT_TRUE(text.ends_with("# frame\n..."));
  EXPECT_LE(text.size(), std::string("boom\n\n").size() + 2048 + 4);
}

// How the inner part of a call behaves.
enum class Inner { kAnswers, kPanics, kNeverAnswers };

// The flag is set before any answer, so it can be checked once the call is answered. The panic is
// reported as an outcome through `done`, not thrown, and kNeverAnswers drops `done` uncalled.
chain::UnaryHandler InnerPart(Inner how, std::shared_ptr<std::atomic<bool>> ran) {
  return [how, ran](const ContextPtr&, const chain::RequestPtr&, chain::UnaryDone done) {
    *ran = true;
    if (how == Inner::kAnswers) done({nullptr, Error::Status(Code::kNotFound, "inner")});
    if (how == Inner::kPanics) done({nullptr, Error::Panic("boom", " 0# f\n")});
  };
}

// Runs one call through `link` and waits for its answer.
Error Call(const chain::UnaryInterceptor& link, chain::UnaryHandler inner, bool caller_cancelled) {
  auto [ctx, cancel] = Context::ForCall({});
  // Cancelled before the chain starts, so the link meets a context that has already ended.
  if (caller_cancelled) cancel();
  // Shared with the callback, because an answer may still come after the wait below has given up.
  auto answer = std::make_shared<std::promise<Error>>();
  chain::UnaryHandler chain = chain::ChainUnary({link}, {"/s/M"}, std::move(inner));
  chain(ctx, nullptr, [answer](chain::UnaryOutcome o) { answer->set_value(o.error); });
  auto got = answer->get_future();
  if (got.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    return Error::Plain("no answer");
  }
  return got.get();
}

// Runs on the real clock: 500 ms leaves ample room for an immediate answer, while the 30 ms case
// really waits for its timer. The inner part must have run in every case, even where the context
// had ended beforehand.
TEST(TimeoutLinkTest, Outcomes) {
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    Duration limit;
    Inner inner;
    bool caller_cancelled;
    std::string want;
  } cases[] = {
      {"answers in time", milliseconds(500), Inner::kAnswers, false, "inner"},
      {"panic relayed", milliseconds(500), Inner::kPanics, false, "boom\n\n0# f"},
      {"deadline passes", milliseconds(30), Inner::kNeverAnswers, false,
       "context deadline exceeded"},
      // A zero limit answers at once; the inner part still runs.
      {"zero limit", Duration::zero(), Inner::kAnswers, false, "context deadline exceeded"},
      {"caller gone", milliseconds(500), Inner::kNeverAnswers, true, "context canceled"},
  };
  for (const auto& c : cases) {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    Error got =
        Call(UnaryTimeoutInterceptor(c.limit, {}), InnerPart(c.inner, ran), c.caller_cancelled);
    EXPECT_EQ(got.text(), c.want) << c.what;
    EXPECT_TRUE(*ran) << c.what;
  }
}

TEST(TimeoutLinkTest, CallerCancellationAnswersAtOnce) {
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    Duration before_cancel;  // by the fake clock, after the call started
    std::string want;
  } cases[] = {
      {"cancelled within the limit", milliseconds(20), "context canceled"},
      // The deadline came first, whether its timer or the cancellation answers.
      {"cancelled after the deadline", milliseconds(150), "context deadline exceeded"},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so the time advanced by one does not carry over into the next.
    FakeClock clock;
    ScopedClock use(clock);
    auto [ctx, cancel] = Context::ForCall({});
    auto answer = std::make_shared<std::promise<Error>>();
    auto ran = std::make_shared<std::atomic<bool>>(false);
    chain::UnaryHandler chain = chain::ChainUnary({UnaryTimeoutInterceptor(milliseconds(100), {})},
                                                  {"/s/M"}, InnerPart(Inner::kNeverAnswers, ran));
    chain(ctx, nullptr, [answer](chain::UnaryOutcome o) { answer->set_value(o.error); });
    // The limit is 100 ms by this clock: 20 ms leaves the deadline ahead when the cancellation
    // comes, 150 ms puts it in the past.
    clock.Advance(c.before_cancel);
    cancel();
    auto got = answer->get_future();
    ASSERT_EQ(got.wait_for(std::chrono::seconds(5)), std::future_status::ready) << c.what;
    EXPECT_EQ(got.get().text(), c.want) << c.what;
  }
}

// A caller who has already left must neither reach the inner part nor count in the method's
// breaker history, as a success or as a failure.
TEST(BreakerLinkTest, EndedContextAnswersUnrecorded) {
  auto breakers = std::make_shared<BreakerRegistry>();
  auto ran = std::make_shared<std::atomic<bool>>(false);
  Error got = Call(UnaryBreakerInterceptor(breakers), InnerPart(Inner::kAnswers, ran), true);
  EXPECT_EQ(got.text(), "context canceled");
  EXPECT_FALSE(*ran);
  EXPECT_EQ(breakers->Get("/s/M")->History().total, 0);
}

}  // namespace
}  // namespace quarnel::frame::interceptors
