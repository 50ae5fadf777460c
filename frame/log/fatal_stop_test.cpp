#include <gtest/gtest.h>

#include "frame/log/console_capture.h"
#include "frame/log/log.h"

namespace quarnel::frame::log {
namespace {

TEST(FatalStopDeathTest, WritesTheErrorTwiceAndExitsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child must keep the captured descriptors
  ConsoleCapture console;
  EXPECT_EXIT(FatalStop(frame::Error::Plain("config: bad <value>")), ::testing::ExitedWithCode(1),
              "");

  std::string err = console.err().Read();
  // The fallback writer: dated text, two line breaks, the stack of the calling thread.
  EXPECT_TRUE(err.starts_with("2024/03/05 14:07:09 config: bad <value>\n\n")) << err;
  size_t severe = err.find("\n{\"@timestamp\"");
  ASSERT_NE(severe, std::string::npos) << err;
  std::string fallback = err.substr(0, severe + 1);
  EXPECT_NE(fallback.find("FatalStop"), std::string::npos) << fallback;
  // Then the severe line with the same text, escaped, and no caller.
  std::string line = err.substr(severe + 1);
  EXPECT_TRUE(line.starts_with(
      R"({"@timestamp":"2024-03-05T14:07:09.123Z","content":"config: bad <value>\n\n)"))
      << line;
  EXPECT_TRUE(line.ends_with("\",\"level\":\"fatal\"}\n")) << line;
  EXPECT_EQ(line.find("\"caller\""), std::string::npos);
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  EXPECT_EQ(console.out().Read(), "");
}

TEST(FatalStopDeathTest, SevereLineGoesToTheSinkSetInForce) {
  GTEST_FLAG_SET(death_test_style, "fast");
  ConsoleCapture console;
  LogConf conf;
  conf.Level = "severe";
  conf.Encoding = "plain";
  ASSERT_TRUE(log::SetUp(conf).ok());
  EXPECT_EXIT(FatalStop(frame::Error::Plain("boom")), ::testing::ExitedWithCode(1), "");
  EXPECT_NE(console.err().Read().find("2024-03-05T14:07:09.123Z\t fatal \tboom\n\n"),
            std::string::npos)
      << console.err().Read();
}

}  // namespace
}  // namespace quarnel::frame::log
