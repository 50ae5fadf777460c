/*
 * Checks RequestTemplate on both of its paths: values that change with the sequence number, and a
 * fixed request encoded once in Parse. Build is compared as text, Render by its decoded content or
 * its length. Parse errors are matched by the part that explains the mistake.
 */
#include "bench/loadgen/request_template.h"

#include <grpcpp/support/proto_buffer_reader.h>
#include <gtest/gtest.h>

#include "quarnel.pb.h"

namespace quarnel::bench {
namespace {

// An empty string is a legitimate result for an empty request, so a failed Build is reported by
// the EXPECT as well.
std::string ShortText(const RequestTemplate& request, uint64_t seq) {
  auto msg = request.Build(seq);
  EXPECT_TRUE(msg.ok()) << msg.error().text();
  return msg.ok() ? (*msg)->ShortDebugString() : "";
}

// Parse tries the values with 0, so a 7 in the expected text shows that Build substituted again:
// "{n}0" becomes 70. ID=0 and Fail=0 are set but not printed, being proto3 defaults.
TEST(RequestTemplateTest, ParsesMethodAndFields) {
  struct Case {
    std::vector<std::string> words;
    std::string method;
    std::string request;  // ShortDebugString of call 7
  } cases[] = {
      {{"SearchTv", "TvName=abc"}, "/pb.QuarnelCenter/SearchTv", R"(TvName: "abc")"},
      {{"SearchTv", "TvName="}, "/pb.QuarnelCenter/SearchTv", ""},  // empty text: not sent
      {{"Auth", "Mac=00:11:22:33:44:55"}, "/pb.QuarnelCenter/Auth", R"(Mac: "00:11:22:33:44:55")"},
      {{"UpdateTv", "ID=0", "Name=x", "Url=http://u/{n}", "Fail=true"},
       "/pb.QuarnelCenter/UpdateTv",
       R"(Name: "x" Url: "http://u/7" Fail: true)"},
      {{"UpdateTv", "ID={n}0", "Url=a=b"},
       "/pb.QuarnelCenter/UpdateTv",
       R"(ID: 70 Url: "a=b")"},  // templated number; "=" inside a value
      {{"UpdateTv", "Name={n}-{n}", "Fail=0"}, "/pb.QuarnelCenter/UpdateTv", R"(Name: "7-7")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + (c.words.size() > 1 ? c.words[1] : ""));
    auto request = RequestTemplate::Parse(c.words);
    ASSERT_TRUE(request.ok()) << request.error().text();
    EXPECT_EQ(request->full_method(), c.method);
    EXPECT_EQ(ShortText(*request, 7), c.request);
  }
}

// The cases fail at different stages: method lookup, field lookup, the split at "=", and
// conversion. "ID=-1" and "Fail=yes" name real fields, so they are caught by the trial Render at
// the end of Parse.
TEST(RequestTemplateTest, RejectsWhatCannotBeSent) {
  struct Case {
    std::vector<std::string> words;
    std::string message_part;
  } cases[] = {
      {{}, "no method"},
      {{"Search"}, "unknown method Search (known: SearchTv, UpdateTv, Auth)"},
      {{"SearchTv", "Name=x"}, "no field Name in SearchTvReq (fields: TvName)"},
      {{"SearchTv", "TvName"}, "expected Field=value"},
      {{"UpdateTv", "ID=-1"}, "field ID: expected an unsigned decimal number"},
      {{"UpdateTv", "Fail=yes"}, "field Fail: expected true, false, 1 or 0"},
  };
  // The first case has no words[0] to trace with, so the message itself is printed on a mismatch.
  for (const Case& c : cases) {
    auto request = RequestTemplate::Parse(c.words);
    ASSERT_FALSE(request.ok());
    EXPECT_NE(request.error().text().find(c.message_part), std::string::npos)
        << request.error().text();
  }
}

// The by-value parameter gives the reader a mutable buffer and leaves the caller's usable.
pb::UpdateTvReq Decode(grpc::ByteBuffer buffer) {
  pb::UpdateTvReq req;
  grpc::ProtoBufferReader in(&buffer);
  EXPECT_TRUE(req.ParseFromZeroCopyStream(&in));
  return req;
}

// The placeholder in Url keeps Render off the shared buffer, so each pass builds and encodes its
// own message.
TEST(RequestTemplateTest, RenderEncodesEachCallsOwnValues) {
  auto request = RequestTemplate::Parse({"UpdateTv", "Url=http://u/{n}", "Fail=true"});
  ASSERT_TRUE(request.ok());
  for (uint64_t seq : {0u, 1u, 19999u}) {
    auto buffer = request->Render(seq);
    ASSERT_TRUE(buffer.ok());
    pb::UpdateTvReq req = Decode(*buffer);
    EXPECT_EQ(req.url(), "http://u/" + std::to_string(seq));
    EXPECT_TRUE(req.fail());
  }
}

TEST(RequestTemplateTest, AnEmptyRequestIsZeroBytes) {
  auto request = RequestTemplate::Parse({"SearchTv", "TvName="});
  ASSERT_TRUE(request.ok());
  // Without a placeholder this returns the buffer kept by Parse, whatever the number.
  auto buffer = request->Render(3);
  ASSERT_TRUE(buffer.ok());
  // Render tests Valid to decide whether the shared request exists, so an empty one must count as
  // valid despite its zero length.
  EXPECT_TRUE(buffer->Valid());
  EXPECT_EQ(buffer->Length(), 0u);
}

}  // namespace
}  // namespace quarnel::bench
