/*
 * Checks RequestSpec from the words of a command line to the bytes of a request. Build is compared
 * as text and Render by decoding its buffer again, so field values and wire encoding are tested
 * separately. Rejected input is matched on the part of the message that explains the mistake.
 */
#include "bench/loadgen/request_spec.h"

#include <grpcpp/support/proto_buffer_reader.h>
#include <gtest/gtest.h>

#include "quarnel.pb.h"

namespace quarnel::bench {
namespace {

// A failed Build is recorded by the EXPECT and gives "", which is also the text of an empty
// request; the recorded failure tells the two apart.
std::string ShortText(const RequestSpec& spec, uint64_t seq) {
  auto msg = spec.Build(seq);
  EXPECT_TRUE(msg.ok()) << msg.error().text();
  return msg.ok() ? (*msg)->ShortDebugString() : "";
}

// Fields set to their default, such as ID=0 and Fail=0, are missing from the expected text because
// proto3 does not print them.
TEST(RequestSpecTest, ParsesMethodAndFields) {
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
    auto spec = RequestSpec::Parse(c.words);
    // Stops the test here, since the lines below dereference the result.
    ASSERT_TRUE(spec.ok()) << spec.error().text();
    EXPECT_EQ(spec->full_method(), c.method);
    EXPECT_EQ(ShortText(*spec, 7), c.request);
  }
}

TEST(RequestSpecTest, RejectsWhatCannotBeSent) {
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
  // No trace built from words[0] here, because the first case has no words; the error text is
  // printed on a mismatch instead.
  for (const Case& c : cases) {
    auto spec = RequestSpec::Parse(c.words);
    ASSERT_FALSE(spec.ok());
    EXPECT_NE(spec.error().text().find(c.message_part), std::string::npos) << spec.error().text();
  }
}

// Takes the buffer by value because the reader needs a mutable one; the copy shares its slices
// with the caller's.
pb::UpdateTvReq Decode(grpc::ByteBuffer buffer) {
  pb::UpdateTvReq req;
  grpc::ProtoBufferReader in(&buffer);
  EXPECT_TRUE(req.ParseFromZeroCopyStream(&in));
  return req;
}

// One parsed spec serves three calls, so a number left over from an earlier call would show in the
// next Url, while the literal Fail must stay the same.
TEST(RequestSpecTest, RenderEncodesEachCallsOwnValues) {
  auto spec = RequestSpec::Parse({"UpdateTv", "Url=http://u/{n}", "Fail=true"});
  ASSERT_TRUE(spec.ok());
  for (uint64_t seq : {0u, 1u, 19999u}) {
    auto buffer = spec->Render(seq);
    ASSERT_TRUE(buffer.ok());
    pb::UpdateTvReq req = Decode(*buffer);
    EXPECT_EQ(req.url(), "http://u/" + std::to_string(seq));
    EXPECT_TRUE(req.fail());
  }
}

TEST(RequestSpecTest, AnEmptyRequestIsZeroBytes) {
  auto spec = RequestSpec::Parse({"SearchTv", "TvName="});
  ASSERT_TRUE(spec.ok());
  auto buffer = spec->Render(3);
  ASSERT_TRUE(buffer.ok());
  // A valid buffer of length zero is a message without content, which differs from a buffer that
  // was never filled.
  EXPECT_TRUE(buffer->Valid());
  EXPECT_EQ(buffer->Length(), 0u);
}

}  // namespace
}  // namespace quarnel::bench
