/*
 * Checks the framing as a pure function of its input: a table of byte strings, each framed once
 * under the same small limits, covers the kinds and the reported size. A separate test frames one
 * head without and then with its body, to follow how the Expect line is reported while the body is
 * missing and after it has come.
 */
#include "frame/http/request_framing.h"

#include <gtest/gtest.h>

#include <string>

namespace quarnel::frame::http {
namespace {

using Kind = RequestFrame::Kind;

TEST(RequestFraming, Cases) {
  struct Case {
    std::string name;
    std::string bytes;
    Kind kind;
    size_t size = 0;  // for kComplete; 0: all of the bytes
  };
  const std::string get = "GET /metrics HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string post = "POST /s HTTP/1.1\r\ncontent-LENGTH:  4 \r\n\r\n";
  const Case cases[] = {
      {"nothing yet", "", Kind::kIncomplete},
      {"head in progress", "GET / HTTP/1.1\r\nHost: a\r\n", Kind::kIncomplete},
      // A line feed without its carriage return: refused at once, wherever it is in the head,
      // since the library and this framing would read the lines around it differently.
      {"bare line feeds do not end a head", "GET / HTTP/1.1\n\n", Kind::kMalformed},
      {"bare line feed ending the request line", "GET / HTTP/1.1\nHost: a\r\n\r\n",
       Kind::kMalformed},
      {"bare line feed before a length", "POST / HTTP/1.1\r\nX: a\nContent-Length: 3\r\n\r\nabc",
       Kind::kMalformed},
      {"bare line feed in a head still coming", "GET / HTTP/1.1\r\nX: a\n", Kind::kMalformed},
      {"line feeds in a body are the body's", "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\n\n\n",
       Kind::kComplete},
      // Both readings keep a carriage return alone inside its line: no length here.
      {"carriage return alone", "GET / HTTP/1.1\r\nX: a\rContent-Length: 3\r\n\r\nabc",
       Kind::kComplete, 42},
      {"head only", get, Kind::kComplete},
      {"pipelined: the first request only", get + get, Kind::kComplete, get.size()},
      {"body still coming", post + "ab", Kind::kIncomplete},
      {"body complete, name and value spacing ignored", post + "abcdEXTRA", Kind::kComplete,
       post.size() + 4},
      {"same length twice", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx",
       Kind::kComplete},
      {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxy",
       Kind::kMalformed},
      {"length not a number", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", Kind::kMalformed},
      {"length with a sign", "POST / HTTP/1.1\r\nContent-Length: +1\r\n\r\nx", Kind::kMalformed},
      {"huge length", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
       Kind::kMalformed},
      {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", Kind::kLengthRequired},
      {"body above the limit", "POST / HTTP/1.1\r\nContent-Length: 101\r\n\r\n",
       Kind::kBodyTooLarge},
      {"head above the limit", "GET /" + std::string(300, 'a'), Kind::kHeadTooLarge},
      {"head ending just past the limit", "GET /" + std::string(251, 'a') + "\r\n\r\n",
       Kind::kHeadTooLarge},
  };
  for (const Case& c : cases) {
    // The table's limits are a 256-byte head and a 100-byte body, and its refusals are built
    // around them: a length of 101 is one too many, and "GET /" with 251 letters fills all 256
    // bytes before its empty line begins. The 20-digit length is malformed rather than too large,
    // because it is rejected while being parsed, before the body limit is looked at.
    RequestFrame frame = FrameRequest(c.bytes, 256, 100);
    EXPECT_EQ(frame.kind, c.kind) << c.name;
    if (c.kind == Kind::kComplete) {
      EXPECT_EQ(frame.size, c.size == 0 ? c.bytes.size() : c.size) << c.name;
    }
  }
}

TEST(RequestFraming, ExpectContinueIsLocatedUntilTheBodyComes) {
  const std::string head =
      "POST /s HTTP/1.1\r\nHost: a\r\nExpect: 100-Continue\r\nContent-Length: 3\r\n\r\n";
  // The Expect line starts at 27, after 18 bytes of request line and 9 of Host, and spans 22 bytes
  // with its line end. Its capital C also shows that the value is compared without regard to case.
  RequestFrame waiting = FrameRequest(head, 1024, 100);
  EXPECT_EQ(waiting.kind, Kind::kIncomplete);
  ASSERT_TRUE(waiting.awaits_continue);
  EXPECT_EQ(head.substr(waiting.expect_line, waiting.expect_size), "Expect: 100-Continue\r\n");

  // The body goes after the head, so the position found before still holds; only the wait for an
  // interim answer ends.
  RequestFrame whole = FrameRequest(head + "abc", 1024, 100);
  EXPECT_EQ(whole.kind, Kind::kComplete);
  EXPECT_FALSE(whole.awaits_continue);
  EXPECT_EQ(whole.expect_size, waiting.expect_size);  // located, so it can be taken out
}

}  // namespace
}  // namespace quarnel::frame::http
