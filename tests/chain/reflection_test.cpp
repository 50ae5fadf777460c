// The reflection services through the real server and the entry point's registration
// step, in both published versions.
#include <gmock/gmock.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include "frame/interceptors/breaker.h"
#include "grpc/reflection/v1/reflection.grpc.pb.h"
#include "grpc/reflection/v1alpha/reflection.grpc.pb.h"
#include "quarnel/startup.h"
#include "tests/chain/chain_testing.h"

namespace quarnel::testing {
namespace {

using ::testing::UnorderedElementsAre;

// The registration step's order: the service first, then reflection by the mode.
frame::rpc::RegisterFn Registration(const std::string& mode) {
  return [mode](frame::chain::ServiceRegistrar& r) {
    r.RegisterService(
        pb::QuarnelCenterServiceDesc(std::make_shared<pb::UnimplementedQuarnelCenterServer>()));
    RegisterReflection(r, mode);
  };
}

struct V1Alpha {
  using Service = grpc::reflection::v1alpha::ServerReflection;
  using Request = grpc::reflection::v1alpha::ServerReflectionRequest;
  using Response = grpc::reflection::v1alpha::ServerReflectionResponse;
  static constexpr const char* kName = "grpc.reflection.v1alpha.ServerReflection";
};
struct V1 {
  using Service = grpc::reflection::v1::ServerReflection;
  using Request = grpc::reflection::v1::ServerReflectionRequest;
  using Response = grpc::reflection::v1::ServerReflectionResponse;
  static constexpr const char* kName = "grpc.reflection.v1.ServerReflection";
};

template <typename Version>
class ReflectionTest : public ::testing::Test {
 protected:
  LogCapture logs_;
};

using Versions = ::testing::Types<V1Alpha, V1>;
TYPED_TEST_SUITE(ReflectionTest, Versions);

// The names of the files in a file answer, or "error <code>".
template <typename Response>
std::vector<std::string> Files(const Response& resp) {
  if (resp.has_error_response()) {
    return {"error " + std::to_string(resp.error_response().error_code())};
  }
  std::vector<std::string> names;
  for (const auto& bytes : resp.file_descriptor_response().file_descriptor_proto()) {
    google::protobuf::FileDescriptorProto file;
    EXPECT_TRUE(file.ParseFromString(bytes));
    names.push_back(file.name());
  }
  return names;
}

TYPED_TEST(ReflectionTest, AnswersFromTheRegisteredDescriptors) {
  using Request = typename TypeParam::Request;
  using Response = typename TypeParam::Response;
  auto trail = std::make_shared<Trail>();
  TestServer ts(DefaultServerConf(), Registration("dev"), [trail](frame::rpc::RpcServer& server) {
    server.SetChainHooks({nullptr, RecordingStreamLink(trail, "trace"), nullptr});
  });
  auto stub = TypeParam::Service::NewStub(ts.Channel());
  grpc::ClientContext ctx;
  auto stream = stub->ServerReflectionInfo(&ctx);

  struct Case {
    std::function<void(Request&)> ask;
    std::vector<std::string> want;
  } cases[] = {
      {[](Request& r) { r.set_file_by_filename("quarnel.proto"); }, {"quarnel.proto"}},
      {[](Request& r) { r.set_file_containing_symbol("pb.QuarnelCenter"); }, {"quarnel.proto"}},
      {[](Request& r) { r.set_file_containing_symbol("pb.QuarnelCenter.SearchTv"); },
       {"quarnel.proto"}},
      {[](Request& r) { r.set_file_containing_symbol("pb.UpdateTvReq"); }, {"quarnel.proto"}},
      {[](Request& r) { r.set_file_containing_symbol("grpc.health.v1.Health"); },
       {"grpc/health/v1/health.proto"}},
      // Unknown names get an error answer and the stream goes on.
      {[](Request& r) { r.set_file_by_filename("nope.proto"); }, {"error 5"}},
      {[](Request& r) { r.set_file_containing_symbol("pb.Nope"); }, {"error 5"}},
      {[](Request& r) {
         r.mutable_file_containing_extension()->set_containing_type("pb.Tv");
         r.mutable_file_containing_extension()->set_extension_number(100);
       },
       {"error 5"}},
  };
  for (const auto& c : cases) {
    Request req;
    c.ask(req);
    ASSERT_TRUE(stream->Write(req));
    Response resp;
    ASSERT_TRUE(stream->Read(&resp));
    EXPECT_EQ(resp.original_request().SerializeAsString(), req.SerializeAsString());
    EXPECT_EQ(Files(resp), c.want) << req.ShortDebugString();
  }

  Request list;
  list.set_list_services("*");
  ASSERT_TRUE(stream->Write(list));
  Response resp;
  ASSERT_TRUE(stream->Read(&resp));
  std::vector<std::string> services;
  for (const auto& s : resp.list_services_response().service()) services.push_back(s.name());
  EXPECT_THAT(services,
              UnorderedElementsAre("pb.QuarnelCenter", "grpc.reflection.v1alpha.ServerReflection",
                                   "grpc.reflection.v1.ServerReflection", "grpc.health.v1.Health"));

  // The file answer is the contract itself.
  Request by_name;
  by_name.set_file_by_filename("quarnel.proto");
  ASSERT_TRUE(stream->Write(by_name));
  ASSERT_TRUE(stream->Read(&resp));
  google::protobuf::FileDescriptorProto file;
  ASSERT_TRUE(file.ParseFromString(resp.file_descriptor_response().file_descriptor_proto(0)));
  EXPECT_EQ(file.package(), "pb");
  EXPECT_EQ(file.message_type_size(), 7);
  ASSERT_EQ(file.service_size(), 1);
  EXPECT_EQ(file.service(0).method_size(), 3);
  // Every field carries its JSON name, which is the field's own name.
  for (const auto& message : file.message_type()) {
    for (const auto& field : message.field()) {
      EXPECT_TRUE(field.has_json_name()) << message.name() << "." << field.name();
      EXPECT_EQ(field.json_name(), field.name()) << message.name();
    }
  }

  stream->WritesDone();
  EXPECT_TRUE(stream->Finish().ok());
  // The stream passed the stream chain.
  EXPECT_EQ(trail->Events().front(),
            std::string("trace in /") + TypeParam::kName + "/ServerReflectionInfo");
}

TYPED_TEST(ReflectionTest, OnlyInTheDevelopmentAndTestModes) {
  struct Case {
    const char* mode;
    bool served;
  } cases[] = {{"dev", true}, {"test", true}, {"pro", false}, {"pre", false}, {"rt", false}};
  for (const auto& c : cases) {
    TestServer ts(DefaultServerConf(), Registration(c.mode));
    auto stub = TypeParam::Service::NewStub(ts.Channel());
    grpc::ClientContext ctx;
    auto stream = stub->ServerReflectionInfo(&ctx);
    typename TypeParam::Request req;
    req.set_list_services("");
    stream->Write(req);
    typename TypeParam::Response resp;
    EXPECT_EQ(stream->Read(&resp), c.served) << c.mode;
    stream->WritesDone();
    grpc::Status st = stream->Finish();
    if (c.served) {
      EXPECT_TRUE(st.ok()) << c.mode;
    } else {
      EXPECT_EQ(st.error_code(), grpc::StatusCode::UNIMPLEMENTED) << c.mode;
      EXPECT_EQ(st.error_message(), std::string("unknown service ") + TypeParam::kName);
    }
  }
}

}  // namespace
}  // namespace quarnel::testing
