// The pieces of a server span that are plain rules: its name, the peer's host and port, and
// the encoded size of a status.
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

TEST(ServerSpanTest, PeerAddressesSplitIntoHostAndPort) {
  struct Case {
    std::string address;
    bool splits;
    std::string host, port;
  };
  const Case cases[] = {
      {"127.0.0.1:52000", true, "127.0.0.1", "52000"},
      {":52000", true, "", "52000"},  // the link writes 127.0.0.1 for the empty host
      {"[::1]:6000", true, "::1", "6000"},
      {"host:", true, "host", ""},
      {"", false},
      {"127.0.0.1", false},  // no port
      {"::1:6000", false},   // colons in an unbracketed host
      {"[::1]", false},
      {"/run/quarnel.sock", false},
  };
  for (const Case& c : cases) {
    auto split = SplitHostPort(c.address);
    ASSERT_EQ(split.has_value(), c.splits) << c.address;
    if (!split) continue;
    EXPECT_EQ(split->host, c.host) << c.address;
    EXPECT_EQ(split->port, c.port) << c.address;
  }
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
