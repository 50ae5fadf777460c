// The breaker link through the real server, with the clock and the random draws in the
// test's hands.
#include <gtest/gtest.h>

#include <atomic>

#include "frame/core/clock.h"
#include "frame/interceptors/breaker.h"
#include "tests/chain/chain_testing.h"

namespace quarnel::testing {
namespace {

using std::chrono::milliseconds;

class ChainBreakerTest : public ::testing::Test {
 protected:
  std::atomic<double> draw_{0.0};  // 0 rejects whenever the drop ratio is above 0
  const std::shared_ptr<frame::interceptors::BreakerRegistry> breakers_ =
      std::make_shared<frame::interceptors::BreakerRegistry>([this] { return draw_.load(); });
  frame::FakeClock clock_;
  frame::ScopedClock scoped_{clock_};
  LogCapture logs_;
};

TEST_F(ChainBreakerTest, OpensUnderFailuresAndLetsOneCallThroughEachSecond) {
  TestServer ts(DefaultServerConf(), nullptr, UsingBreakers(breakers_));
  auto stub = ts.Stub();
  auto call = [&] { return SearchTv(*stub, "status:13:store broken").error_code(); };
  constexpr auto kFailed = grpc::StatusCode::INTERNAL;
  constexpr auto kOpen = grpc::StatusCode::UNAVAILABLE;

  for (int i = 0; i < 6; ++i) EXPECT_EQ(call(), kFailed) << i;  // five or fewer: all admitted
  grpc::Status open = SearchTv(*stub, "status:13:store broken");
  EXPECT_EQ(open.error_code(), kOpen);
  EXPECT_EQ(open.error_message(), "circuit breaker is open");

  draw_ = 0.999;
  EXPECT_EQ(call(), kFailed);  // a lucky draw: admitted, and a pass is noted
  draw_ = 0.0;
  EXPECT_EQ(call(), kOpen);
  clock_.Advance(milliseconds(1001));
  EXPECT_EQ(call(), kFailed);  // a second after the last pass
  EXPECT_EQ(call(), kOpen);
  clock_.Advance(milliseconds(1001));
  EXPECT_EQ(call(), kFailed);
}

TEST_F(ChainBreakerTest, ClientErrorsCountAsSuccesses) {
  TestServer ts(DefaultServerConf(), nullptr, UsingBreakers(breakers_));
  auto stub = ts.Stub();
  for (const char* script : {"status:5:no such tv", "status:3:bad name", "error:db down"}) {
    for (int i = 0; i < 10; ++i) {
      EXPECT_NE(SearchTv(*stub, script).error_code(), grpc::StatusCode::UNAVAILABLE) << script;
    }
  }
  auto h = breakers_->Get("/pb.QuarnelCenter/SearchTv")->History();
  EXPECT_EQ(h.total, 30);
  EXPECT_EQ(h.accepts, 30);
}

}  // namespace
}  // namespace quarnel::testing
