// The pieces of a server span that are plain rules: its name and the encoded size of a status.
#include "frame/trace/server_span.h"

#include <gtest/gtest.h>

namespace quarnel::frame::trace {
namespace {

TEST(ServerSpanTest, NameIsTheFullMethodWithoutLeadingSlashes) {
  EXPECT_EQ(SpanName("/pb.QuarnelCenter/SearchTv"), "pb.QuarnelCenter/SearchTv");
  EXPECT_EQ(SpanName("//x/y"), "x/y");
  EXPECT_EQ(SpanName("noslash"), "noslash");
  EXPECT_EQ(SpanName("/"), "");
}

TEST(ServerSpanTest, EncodedStatusSizeIsWhatProtobufWrites) {
  struct Case {
    Code code;
    std::string message;
    size_t size;
  };
  const Case cases[] = {
      {Code::kNotFound, "not here", 2 + 2 + 8},  // tag+varint, tag+length+bytes
      {Code::kOk, "", 0},                        // proto3 leaves defaults out
      {Code::kUnauthenticated, "", 2},
      {Code::kInternal, std::string(200, 'x'), 2 + 3 + 200},  // a two-byte length
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodedStatusSize(c.code, c.message), c.size) << c.message.size();
  }
}

}  // namespace
}  // namespace quarnel::frame::trace
