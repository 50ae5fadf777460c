#include "frame/interceptors/timeout.h"

#include <gtest/gtest.h>

#include <string>

namespace quarnel::frame::interceptors {
namespace {

TEST(RelayPanicTest, ValueEmptyLineAndTrimmedStack) {
  std::string long_stack;
  for (int i = 0; i < 100; ++i) long_stack += " " + std::to_string(i) + "# frame\n";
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
  EXPECT_EQ(text.size(), std::string("boom\n\n").size() + 2048 + 4);
  EXPECT_TRUE(text.ends_with("x\n..."));
  text = RelayPanic(Error::Panic("boom", long_stack + long_stack + long_stack)).text();
  EXPECT_TRUE(text.starts_with("boom\n\n0# frame\n 1# frame\n"));
  EXPECT_TRUE(text.ends_with("# frame\n..."));
  EXPECT_LE(text.size(), std::string("boom\n\n").size() + 2048 + 4);
}

}  // namespace
}  // namespace quarnel::frame::interceptors
