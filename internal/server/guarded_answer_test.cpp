// What a call is answered with when its logic returns or throws.
#include "internal/server/guarded_answer.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quarnel::server {
namespace {

// Records what an answer callback received; the counter exposes a second or missing call, which
// the last values alone would not.
struct Answered {
  int calls = 0;
  std::unique_ptr<pb::AuthReplay> reply;
  frame::Error err;
};

// The callback keeps a reference, so the Answered must outlive it. Here AnswerGuarded answers
// before it returns, and locals are enough.
pb::Answer<pb::AuthReplay> Into(Answered& a) {
  return [&a](std::unique_ptr<pb::AuthReplay> reply, frame::Error err) {
    ++a.calls;
    a.reply = std::move(reply);
    a.err = std::move(err);
  };
}

TEST(GuardedAnswerTest, ResultsPassUnchanged) {
  Answered ok;
  AnswerGuarded<pb::AuthReplay>(
      [] {
        auto reply = std::make_unique<pb::AuthReplay>();
        reply->set_enable(true);
        return frame::Result<std::unique_ptr<pb::AuthReplay>>(std::move(reply));
      },
      Into(ok));
  EXPECT_EQ(ok.calls, 1);
  ASSERT_TRUE(ok.reply);
  EXPECT_TRUE(ok.reply->enable());
  EXPECT_TRUE(ok.err.ok());

  Answered failed;
  // An error result must come through with its kind and text intact and a null reply, not as a
  // panic.
  AnswerGuarded<pb::AuthReplay>(
      [] {
        return frame::Result<std::unique_ptr<pb::AuthReplay>>(
            frame::Error::Plain("Error 2002: gone"));
      },
      Into(failed));
  EXPECT_EQ(failed.calls, 1);
  EXPECT_FALSE(failed.reply);
  EXPECT_TRUE(failed.err.Is(frame::Error::Kind::kPlain));
  EXPECT_EQ(failed.err.code(), frame::Code::kUnknown);
  EXPECT_EQ(failed.err.text(), "Error 2002: gone");
}

TEST(GuardedAnswerTest, AnEscapingExceptionIsAnsweredAsAPanic) {
  Answered a;
  // The return type is spelled out because a body that only throws would be deduced as void, which
  // cannot fill the result.
  AnswerGuarded<pb::AuthReplay>(
      []() -> frame::Result<std::unique_ptr<pb::AuthReplay>> { throw std::runtime_error("boom"); },
      Into(a));
  EXPECT_EQ(a.calls, 1);
  EXPECT_FALSE(a.reply);
  EXPECT_TRUE(a.err.Is(frame::Error::Kind::kPanic));
  EXPECT_EQ(a.err.text(), "boom");
  EXPECT_FALSE(a.err.stack().empty());
}

}  // namespace
}  // namespace quarnel::server
