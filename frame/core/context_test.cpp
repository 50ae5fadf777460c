/*
 * Exercises the context tree through its factories: how cancellation, deadlines, metadata, span
 * and baggage pass from a parent to what is derived from it. The tests that let a deadline pass
 * install a FakeClock through ScopedClock before they take their start time, then move it with
 * Advance instead of sleeping. Cancellation is driven by the functions the factories return, and
 * its effect is read back through Err(), Done() and OnCancel callbacks.
 */
#include "frame/core/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

namespace quarnel::frame {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, CancelReachesDescendantsOnly) {
  auto [root, cancel_root] = Context::ForCall({"127.0.0.1:5000", {{"app", "a"}}, std::nullopt});
  auto [child, cancel_child] = Context::WithCancel(root);
  // WithSpan hands out no cancel function, so this context can only end through the state it
  // inherits from child.
  auto grandchild = Context::WithSpan(child, SpanContext{});

  cancel_child();
  EXPECT_TRUE(child->Err().Is(Error::Kind::kCanceled));
  EXPECT_TRUE(grandchild->Done());
  EXPECT_TRUE(root->Err().ok());

  // Derived from the root after the first child was cancelled: it ends only with the root, and its
  // peer and metadata stay readable afterwards.
  auto [other, cancel_other] = Context::WithCancel(root);
  cancel_root();
  EXPECT_TRUE(other->Done());
  EXPECT_EQ(other->peer(), "127.0.0.1:5000");
  ASSERT_NE(other->MetadataValue("app"), nullptr);
  EXPECT_EQ(*other->MetadataValue("app"), "a");
  EXPECT_EQ(other->MetadataValue("token"), nullptr);
}

TEST(ContextTest, DeadlineIsTheEarlierOneAndReportsExceeded) {
  FakeClock clock;
  ScopedClock use(clock);
  auto start = SteadyNow();
  auto [root, cancel] = Context::ForCall({"", {}, start + 100ms});
  // Asks for 2 s under a parent limited to 100 ms, so the parent's bound wins; the 50 ms asked for
  // next is the earlier one and stands.
  auto [later, c1] = Context::WithDeadline(root, start + 2s);
  auto [earlier, c2] = Context::WithDeadline(root, start + 50ms);
  EXPECT_EQ(later->deadline(), start + 100ms);
  EXPECT_EQ(earlier->deadline(), start + 50ms);

  // At 60 ms the 50 ms deadline has passed and the 100 ms one has not.
  clock.Advance(60ms);
  EXPECT_TRUE(earlier->Err().Is(Error::Kind::kDeadlineExceeded));
  EXPECT_TRUE(later->Err().ok());
  c2();  // cancelling after the deadline still reports the deadline
  EXPECT_TRUE(earlier->Err().Is(Error::Kind::kDeadlineExceeded));
}

TEST(ContextTest, EarlierDeadlineSharesTheParentsCancellation) {
  FakeClock clock;
  ScopedClock use(clock);
  auto start = SteadyNow();
  auto [root, cancel_root] = Context::ForCall({"127.0.0.1:5000", {}, start + 100ms});
  ContextPtr later = Context::WithEarlierDeadline(root, start + 2s);
  ContextPtr earlier = Context::WithEarlierDeadline(root, start + 50ms);
  EXPECT_EQ(later->deadline(), start + 100ms);
  EXPECT_EQ(earlier->deadline(), start + 50ms);
  EXPECT_EQ(earlier->peer(), "127.0.0.1:5000");

  bool notified = false;
  // Registered on a context without cancellation of its own, so the callback can only be run by
  // cancelling the root.
  later->OnCancel([&notified] { notified = true; });
  clock.Advance(60ms);
  EXPECT_TRUE(earlier->Err().Is(Error::Kind::kDeadlineExceeded));
  EXPECT_TRUE(later->Err().ok());
  EXPECT_FALSE(notified);  // a deadline is not a cancellation
  // Still at 60 ms: cancellation is the first end of later (due at 100 ms), while earlier had
  // already ended at 50 ms and keeps that error.
  cancel_root();
  EXPECT_TRUE(later->Err().Is(Error::Kind::kCanceled));
  EXPECT_TRUE(earlier->Err().Is(Error::Kind::kDeadlineExceeded));
  EXPECT_TRUE(notified);
}

TEST(ContextTest, ErrReportsTheFirstOfTheTwoEnds) {
  // The error depends on which instant came first, not on when Err() is read: with a deadline at
  // 100 ms, a cancellation at 10 ms gives kCanceled, one at 150 ms gives kDeadlineExceeded, and a
  // tie at 100 ms goes to the deadline.
  struct Case {
    const char* what;
    std::optional<Duration> deadline;  // after the start
    std::optional<Duration> cancel;    // after the start
    Error::Kind want;                  // read 200 ms after the start
  } cases[] = {
      {"cancelled before the deadline", 100ms, 10ms, Error::Kind::kCanceled},
      {"deadline before the cancellation", 100ms, 150ms, Error::Kind::kDeadlineExceeded},
      {"cancelled at the deadline", 100ms, 100ms, Error::Kind::kDeadlineExceeded},
      {"cancelled without a deadline", std::nullopt, 10ms, Error::Kind::kCanceled},
      {"deadline alone", 100ms, std::nullopt, Error::Kind::kDeadlineExceeded},
  };
  for (const Case& c : cases) {
    // Each case gets its own clock, declared before the ScopedClock that refers to it so that it
    // is destroyed after it.
    FakeClock clock;
    ScopedClock use(clock);
    SteadyTime start = SteadyNow();
    std::optional<SteadyTime> deadline;
    if (c.deadline) deadline = start + *c.deadline;
    auto [root, cancel] = Context::ForCall({"", {}, deadline});
    // A child with a later deadline of its own and one without: both follow the root's ends.
    ContextPtr derived = Context::WithEarlierDeadline(root, start + 1h);
    // cancel_child is never called; the child has to report the root's end.
    auto [child, cancel_child] = Context::WithCancel(root);
    if (c.cancel) {
      clock.Advance(*c.cancel);
      cancel();
    }
    // Advances by what is left up to 200 ms, for example 50 ms after a cancellation at 150 ms, so
    // every case is read at the same instant, past the deadline if there is one.
    clock.Advance(start + 200ms - SteadyNow());
    EXPECT_TRUE(root->Err().Is(c.want)) << c.what << ": " << root->Err().text();
    EXPECT_TRUE(derived->Err().Is(c.want)) << c.what;
    EXPECT_TRUE(child->Err().Is(c.want)) << c.what;
  }
}

TEST(ContextTest, CancelRunsEveryCallbackOnce) {
  auto [root, cancel] = Context::ForCall({});
  ContextPtr derived = Context::WithEarlierDeadline(root, SteadyNow() + 1h);
  std::atomic<int> runs{0};
  // Three separate registrations on a derived context, all run by the root's cancel function on
  // this thread, so the count can be read without waiting.
  for (int i = 0; i < 3; ++i) derived->OnCancel([&runs] { ++runs; });
  cancel();
  cancel();
  // The second cancel must not run them again, which would give 6.
  EXPECT_EQ(runs.load(), 3);
  root->OnCancel([&runs] { ++runs; });  // already cancelled: runs at once
  EXPECT_EQ(runs.load(), 4);
}

TEST(ContextTest, SpanIdentifiersAsHex) {
  SpanContext span;
  EXPECT_EQ(span.TraceIdHex(), "");
  span.trace_id = {0x4b, 0xf9, 0x2f, 0x35, 0x77, 0xb3, 0x4d, 0xa6,
                   0xa3, 0xce, 0x92, 0x9d, 0x0e, 0x0e, 0x47, 0x36};
  // The leading zero byte must appear as "00", keeping the text at 16 digits.
  span.span_id = {0x00, 0xf0, 0x67, 0xaa, 0x0b, 0xa9, 0x02, 0xb7};
  auto ctx = Context::WithSpan(Context::Background(), span);
  EXPECT_EQ(ctx->span().TraceIdHex(), "4bf92f3577b34da6a3ce929d0e0e4736");
  EXPECT_EQ(ctx->span().SpanIdHex(), "00f067aa0ba902b7");
  EXPECT_FALSE(Context::Background()->span().IsValid());
}

TEST(ContextTest, BaggageAndSpanReachDescendants) {
  SpanContext span;
  // One nonzero byte is enough to tell this span from a default one, as only span_id is compared
  // below.
  span.span_id[7] = 1;
  auto with_baggage = Context::WithBaggage(Context::Background(), {{"k", "v", ";p"}});
  // The baggage sits two levels above the child, beneath the span, so adding a span must not hide
  // it.
  auto [child, cancel] = Context::WithCancel(Context::WithSpan(with_baggage, span));
  EXPECT_EQ(child->baggage(), (Baggage{{"k", "v", ";p"}}));
  EXPECT_EQ(child->span().span_id, span.span_id);
  EXPECT_TRUE(Context::Background()->baggage().empty());
}

}  // namespace
}  // namespace quarnel::frame
