// Replies decoded from the bytes a server sends, whole or split, and the array count a
// server cannot make us allocate for.
#include "platform/redis/resp.h"

#include <gtest/gtest.h>

namespace quarnel::redis {
namespace {

TEST(ReplyReaderTest, DecodesRepliesSplitAnywhere) {
  const std::string bytes = "*2\r\n$5\r\nhello\r\n:42\r\n-MOVED 1 :7000\r\n$-1\r\n";
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    ReplyReader reader;
    std::vector<Reply> got;
    for (std::string_view part :
         {std::string_view(bytes).substr(0, cut), std::string_view(bytes).substr(cut)}) {
      reader.Feed(part);
      for (;;) {
        auto next = reader.Next();
        ASSERT_TRUE(next.ok()) << next.error().text();
        if (!next.value()) break;
        got.push_back(*next.value());
      }
    }
    ASSERT_EQ(got.size(), 3u) << cut;
    ASSERT_EQ(got[0].type, Reply::Type::kArray);
    EXPECT_EQ(got[0].elements[0].text, "hello");
    EXPECT_EQ(got[0].elements[1].integer, 42);
    EXPECT_EQ(got[1].type, Reply::Type::kError);
    EXPECT_EQ(got[1].text, "MOVED 1 :7000");
    EXPECT_EQ(got[2].type, Reply::Type::kNil);
  }
}

TEST(ReplyReaderTest, HugeArrayCountIsAProtocolErrorNotAnAllocation) {
  ReplyReader reader;
  reader.Feed("*844800771\r\n:1\r\n");
  auto next = reader.Next();
  ASSERT_FALSE(next.ok());
  EXPECT_EQ(next.error().kind(), Error::Kind::kProtocol);
  reader.Feed(":1\r\n");
  EXPECT_FALSE(reader.Next().ok());  // the connection stays unusable
}

}  // namespace
}  // namespace quarnel::redis
