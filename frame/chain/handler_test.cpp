#include "frame/chain/handler.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace quarnel::frame::chain {
namespace {

volatile int depth_marker = 0;

[[gnu::noinline]] void FailsThreeDeep() {
  depth_marker = 3;
  throw std::runtime_error("three deep");
}
[[gnu::noinline]] void FailsTwoDeep() {
  depth_marker = 2;
  FailsThreeDeep();
  depth_marker = 0;  // not a tail call
}
[[gnu::noinline]] void FailsOneDeep() {
  depth_marker = 1;
  FailsTwoDeep();
  depth_marker = 0;
}

// The panic's stack is the throw site's: its first frames are the functions that failed,
// innermost first, not the frames of the catch.
TEST(RunGuardedTest, PanicStackStartsAtTheThrow) {
  Error panic;
  bool ok = RunGuarded([] { FailsOneDeep(); }, [&](Error e) { panic = std::move(e); });
  ASSERT_FALSE(ok);
  EXPECT_EQ(panic.text(), "three deep");
  // The first frame is the throwing function; the callers follow it (the optimiser may name
  // some of them by address only).
  const std::string& stack = panic.stack();
  std::string first = stack.substr(0, stack.find('\n'));
  EXPECT_NE(first.find("FailsThreeDeep"), std::string::npos) << stack;
  EXPECT_LT(stack.find("FailsThreeDeep"), stack.find("FailsOneDeep")) << stack;
}

// Without a guard, throws record nothing.
TEST(RunGuardedTest, UnguardedThrowsRecordNothing) {
  try {
    FailsOneDeep();
  } catch (const std::exception&) {
  }
  EXPECT_EQ(TakeThrowSiteStack(), "");
}

}  // namespace
}  // namespace quarnel::frame::chain
