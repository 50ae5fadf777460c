/*
 * Checks the default server's answers and the contents of the service descriptor. It also pins the
 * schema's file name, an option, a message name and the bytes of a repeated field, so a change to
 * the proto that alters one of these fails here.
 */
#include "quarnel_server.h"

#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

namespace pb {
namespace {

using quarnel::frame::Code;
using quarnel::frame::Context;
using quarnel::frame::Error;

TEST(UnimplementedQuarnelCenterServerTest, AnswersNotImplementedByName) {
  UnimplementedQuarnelCenterServer server;
  auto ctx = Context::Background();
  std::vector<Error> errors;
  // The default server calls back before it returns, so the captured vector is complete by the
  // size check without any waiting.
  server.SearchTv(ctx, {}, [&](auto, Error e) { errors.push_back(e); });
  server.UpdateTv(ctx, {}, [&](auto, Error e) { errors.push_back(e); });
  server.Auth(ctx, {}, [&](auto, Error e) { errors.push_back(e); });
  ASSERT_EQ(errors.size(), 3u);
  const char* names[] = {"SearchTv", "UpdateTv", "Auth"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(errors[i].code(), Code::kUnimplemented);
    EXPECT_EQ(errors[i].text(), std::string("method ") + names[i] + " not implemented");
  }
}

TEST(QuarnelCenterServiceDescTest, DescribesTheContract) {
  auto desc = QuarnelCenterServiceDesc(std::make_shared<UnimplementedQuarnelCenterServer>());
  EXPECT_EQ(desc.service_name, "pb.QuarnelCenter");
  EXPECT_EQ(desc.metadata, "quarnel.proto");
  ASSERT_EQ(desc.methods.size(), 3u);
  EXPECT_EQ(desc.methods[0].name, "SearchTv");
  EXPECT_EQ(desc.methods[1].name, "UpdateTv");
  EXPECT_EQ(desc.methods[2].name, "Auth");
  EXPECT_TRUE(desc.streams.empty());

  // The registered file carries the "./pb" file option and the Replay names.
  const auto* file = SearchTvReq::descriptor()->file();
  EXPECT_EQ(file->name(), "quarnel.proto");
  EXPECT_EQ(file->options().go_package(), "./pb");
  EXPECT_NE(file->pool()->FindMessageTypeByName("pb.SearchTvReplay"), nullptr);
  // A reply with several entries is one length-delimited field 1 per entry, in order.
  SearchTvReplay reply;
  reply.add_tv()->set_id(1);
  reply.add_tv()->set_name("b");
  // The first entry is 0a 02 and then id 1 as 08 01; the second is 0a 03 and then the name as 12
  // 01 'b': 4 + 5 = 9 bytes. The literal is split before "b" because that letter is a hex digit
  // and would otherwise extend the \x01 escape.
  EXPECT_EQ(reply.SerializeAsString(), std::string("\x0a\x02\x08\x01\x0a\x03\x12\x01"
                                                   "b",
                                                   9));
}

}  // namespace
}  // namespace pb
