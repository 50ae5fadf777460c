#include "frame/interceptors/breaker.h"

#include <gtest/gtest.h>

#include "frame/interceptors/breaker_interceptor.h"

namespace quarnel::frame::interceptors {
namespace {

using std::chrono::milliseconds;

TEST(BreakerTest, DropRatio) {
  struct Case {
    BreakerHistory h;
    double want;
  } cases[] = {
      {{5, 0, 0, 0}, 0.0},  // the first five calls are always free
      {{6, 0, 1, 0}, 1.0 / 7},
      {{20, 10, 0, 0}, 0.0},  // (15 - 15) / 21
      {{20, 5, 2, 0}, (15 - 7.5) / 21},
      // A failing run of 3 or more lowers the weight, to no less than 1.1.
      {{20, 5, 3, 0}, (15 - 5 * (1.5 - 0.8 / 30)) / 21},
      {{20, 5, 40, 0}, (15 - 5 * 1.1) / 21},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(DropRatio(c.h), c.want) << c.h.total << " " << c.h.failing_run;
  }
}

class BreakerWindowTest : public ::testing::Test {
 protected:
  FakeClock clock_;
  ScopedClock scoped_{clock_};
};

TEST_F(BreakerWindowTest, RunsAndExpiry) {
  Breaker b([] { return 0.0; });
  // Buckets, oldest first: success | failure | failure+success | failure | failure.
  b.MarkSuccess();
  clock_.Advance(milliseconds(250));
  b.MarkFailure();
  clock_.Advance(milliseconds(250));
  b.MarkFailure();
  b.MarkSuccess();
  clock_.Advance(milliseconds(250));
  b.MarkFailure();
  clock_.Advance(milliseconds(250));
  b.MarkFailure();
  BreakerHistory h = b.History();
  EXPECT_EQ(h.total, 6);
  EXPECT_EQ(h.accepts, 2);
  EXPECT_EQ(h.failing_run, 2);  // the mixed bucket reset it
  EXPECT_EQ(h.working_run, 0);

  // Ten seconds later the first bucket has left the window; eleven, all of them.
  clock_.Advance(milliseconds(10000 - 1000 + 1));
  EXPECT_EQ(b.History().total, 5);
  clock_.Advance(milliseconds(1000));
  EXPECT_EQ(b.History().total, 0);
}

TEST_F(BreakerWindowTest, AdmissionUnderFailures) {
  double draw = 0.0;  // 0 rejects whenever p > 0
  Breaker b([&] { return draw; });
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(b.Allow()) << i;  // p <= 0 while the window holds 5 or fewer
    b.MarkFailure();
  }
  EXPECT_FALSE(b.Allow());          // no pass noted yet, so no forced pass either
  EXPECT_EQ(b.History().total, 7);  // the drop counts

  draw = 0.999;
  EXPECT_TRUE(b.Allow());  // admitted by the draw: a pass is noted
  b.MarkFailure();
  draw = 0.0;
  EXPECT_FALSE(b.Allow());
  clock_.Advance(milliseconds(1001));
  EXPECT_TRUE(b.Allow());   // more than a second after the last pass
  EXPECT_FALSE(b.Allow());  // and that pass was noted
}

TEST_F(BreakerWindowTest, ExpiredSuccessesStopCoveringLaterFailures) {
  Breaker b([] { return 0.0; });
  for (int i = 0; i < 30; ++i) b.MarkSuccess();
  clock_.Advance(milliseconds(250));
  for (int i = 0; i < 10; ++i) b.MarkFailure();
  EXPECT_TRUE(b.Allow());  // the successes still outweigh the failures
  // Once the successes' bucket leaves the window only the failures are left to read.
  clock_.Advance(milliseconds(10000 - 250 + 1));
  EXPECT_EQ(b.History().total, 10);
  EXPECT_FALSE(b.Allow());
}

TEST(BreakerOutcomeTest, Acceptable) {
  struct Case {
    Error err;
    bool want;
  } cases[] = {
      {{}, true},
      {Error::Plain("db down"), true},
      {Error::Canceled(), true},
      {Error::Status(Code::kNotFound, "x"), true},
      {Error::Status(Code::kInvalidArgument, "x"), true},
      {Error::DeadlineExceeded(), false},
      {Error::Wrap("query", Error::DeadlineExceeded()), false},
      {BreakerOpenError(), false},
      {Error::Panic("boom", ""), false},
      {Error::Status(Code::kResourceExhausted, "x"), false},
      {Error::Status(Code::kUnimplemented, "x"), false},
      {Error::Status(Code::kDataLoss, "x"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(Acceptable(c.err), c.want) << c.err.text();
}

}  // namespace
}  // namespace quarnel::frame::interceptors
