/*
 * Pins down the code and text that each kind of error reports, and which of these survive
 * wrapping.
 */
#include "frame/core/error.h"

#include <gtest/gtest.h>

namespace quarnel::frame {
namespace {

TEST(ErrorTest, KindsMapToPeerCodes) {
  struct Case {
    Error err;
    Code code;
    std::string text;
  };
  // The panic row expects only "oops" as text: the stack passed with it must not leak into the
  // message.
  const Case cases[] = {
      {Error(), Code::kOk, ""},
      {Error::Plain("boom"), Code::kUnknown, "boom"},
      {Error::Status(Code::kNotFound, "unknown service"), Code::kNotFound, "unknown service"},
      {Error::Canceled(), Code::kCanceled, "context canceled"},
      {Error::DeadlineExceeded(), Code::kDeadlineExceeded, "context deadline exceeded"},
      {Error::Panic("oops", "stack"), Code::kInternal, "oops"},
  };
  for (const auto& c : cases) {
    // Streams the text so that a failure names its row; the loop still goes on to the remaining
    // rows.
    EXPECT_EQ(c.err.code(), c.code) << c.text;
    EXPECT_EQ(c.err.text(), c.text);
  }
}

TEST(ErrorTest, WrapKeepsContextKindsButNotStatus) {
  Error deadline = Error::Wrap("query", Error::DeadlineExceeded());
  EXPECT_TRUE(deadline.Is(Error::Kind::kDeadlineExceeded));
  EXPECT_EQ(deadline.text(), "query: context deadline exceeded");

  // Wrapping turns kUnavailable into kUnknown, yet the message survives behind the prefix.
  Error status = Error::Wrap("call", Error::Status(Code::kUnavailable, "down"));
  EXPECT_EQ(status.code(), Code::kUnknown);
  EXPECT_EQ(status.text(), "call: down");
  // Wrapping a success stays a success, and the prefix makes no error.
  EXPECT_TRUE(Error::Wrap("x", Error()).ok());
}

}  // namespace
}  // namespace quarnel::frame
