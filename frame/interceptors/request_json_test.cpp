/*
 * Checks the JSON writer by comparing whole output strings, so key order, omitted fields and
 * escaping are all pinned at once. Generated service and gRPC messages cover names, enums, oneofs
 * and nesting. For floats, maps and explicit presence, a fixture builds a message type from a text
 * descriptor at run time and sets its fields through reflection. Successful cases go through Json,
 * while the failing ones call AppendRequestJson directly to read the error text.
 */
#include "frame/interceptors/request_json.h"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "grpc/health/v1/health.pb.h"
#include "grpc/reflection/v1/reflection.pb.h"
#include "quarnel.pb.h"

namespace quarnel::frame::interceptors {
namespace {

using google::protobuf::Message;

// A failed encoding marks the test as failed but does not stop it; the partial text is returned
// and compared as well.
std::string Json(const Message& msg) {
  fmt::memory_buffer out;
  Error err = AppendRequestJson(out, msg);
  EXPECT_TRUE(err.ok()) << err.text();
  return fmt::to_string(out);
}

TEST(RequestJsonTest, ServiceRequestsKeepDeclaredNamesAndOmitZeros) {
  pb::UpdateTvReq full;
  full.set_id(7);
  full.set_name("CCTV-1");
  // Carries the characters &, < and >, which are valid in JSON but expected in escaped form.
  full.set_url("http://a/b?x=1&y=<2>");
  full.set_fail(true);
  pb::UpdateTvReq partial;
  partial.set_url("u");
  pb::SearchTvReq search;
  search.set_tvname("cctv");

  EXPECT_EQ(Json(full),
            R"({"ID":7,"Name":"CCTV-1","Url":"http://a/b?x=1\u0026y=\u003c2\u003e","Fail":true})");
  EXPECT_EQ(Json(partial), R"({"Url":"u"})");
  // A message with nothing set still gives an object, not empty text.
  EXPECT_EQ(Json(pb::AuthReq()), "{}");
  EXPECT_EQ(Json(search), R"({"TvName":"cctv"})");
}

TEST(RequestJsonTest, EnumsOneofsNestedAndRepeated) {
  grpc::health::v1::HealthCheckResponse health;
  health.set_status(grpc::health::v1::HealthCheckResponse::NOT_SERVING);
  // Expects the enum's number, not the name NOT_SERVING.
  EXPECT_EQ(Json(health), R"({"status":2})");

  grpc::reflection::v1::ServerReflectionResponse resp;
  resp.mutable_original_request()->set_list_services("");  // a set oneof member, empty
  // These three bytes form 0x0102ff, whose 6-bit digits 0, 16, 11 and 63 spell "AQL/". The last
  // digit shows that the standard alphabet is used, not the URL one.
  resp.mutable_file_descriptor_response()->add_file_descriptor_proto("\x01\x02\xff");
  // An empty element keeps its place in the list as ""; only a list with no elements is left out.
  resp.mutable_file_descriptor_response()->add_file_descriptor_proto("");
  EXPECT_EQ(Json(resp), R"({"original_request":{"list_services":""},)"
                        R"("file_descriptor_response":{"file_descriptor_proto":["AQL/",""]}})");
}

// A message type built at run time, for the field kinds the service's messages lack.
class DynamicJsonTest : public ::testing::Test {
 protected:
  // Parses the descriptor, builds it in the pool and creates one empty message from the factory's
  // prototype. MEntry with map_entry set is what makes M a map, and its name has to match the
  // field's; Opt sits alone in the oneof _Opt, the form in which a proto3 optional field is
  // described. A fatal failure here keeps the test body from running.
  void SetUp() override {
    google::protobuf::FileDescriptorProto file;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
        R"pb(
          name: "kinds.proto"
          package: "t"
          syntax: "proto3"
          message_type {
            name: "Kinds"
            field { name: "F" number: 1 label: LABEL_OPTIONAL type: TYPE_FLOAT }
            field { name: "D" number: 2 label: LABEL_OPTIONAL type: TYPE_DOUBLE }
            field { name: "Neg" number: 3 label: LABEL_OPTIONAL type: TYPE_SINT64 }
            field { name: "B" number: 4 label: LABEL_OPTIONAL type: TYPE_BYTES }
            field { name: "L" number: 5 label: LABEL_REPEATED type: TYPE_INT32 }
            field {
              name: "M"
              number: 6
              label: LABEL_REPEATED
              type: TYPE_MESSAGE
              type_name: ".t.Kinds.MEntry"
            }
            field {
              name: "Opt"
              number: 7
              label: LABEL_OPTIONAL
              type: TYPE_INT32
              oneof_index: 0
              proto3_optional: true
            }
            oneof_decl { name: "_Opt" }
            nested_type {
              name: "MEntry"
              options { map_entry: true }
              field { name: "key" number: 1 label: LABEL_OPTIONAL type: TYPE_STRING }
              field { name: "value" number: 2 label: LABEL_OPTIONAL type: TYPE_INT64 }
            }
          })pb",
        &file));
    const auto* built = pool_.BuildFile(file);
    ASSERT_NE(built, nullptr);
    type_ = built->message_type(0);
    msg_.reset(factory_.GetPrototype(type_)->New());
  }

  // Gives null for a name the type lacks, so names must match the descriptor text exactly.
  const google::protobuf::FieldDescriptor* Field(const char* name) {
    return type_->FindFieldByName(name);
  }
  const google::protobuf::Reflection* R() { return msg_->GetReflection(); }

  // The order of these members matters: they are destroyed in reverse, so the message goes before
  // the factory that made its type, and the factory before the pool holding the descriptors.
  google::protobuf::DescriptorPool pool_;
  google::protobuf::DynamicMessageFactory factory_;
  const google::protobuf::Descriptor* type_ = nullptr;
  std::unique_ptr<Message> msg_;
};

// The cases sit on both sides of the notation limits: 1e20 and 0.000001 stay in fixed form, 1e21
// and 1e-7 switch to an exponent.
TEST_F(DynamicJsonTest, Numbers) {
  struct Case {
    double d;
    std::string_view want;
  } cases[] = {
      {1.5, R"({"D":1.5})"},           {-0.0, "{}"},  // negative zero is a zero value
      {100, R"({"D":100})"},           {1e20, R"({"D":100000000000000000000})"},
      {1e21, R"({"D":1e+21})"},        {1e-7, R"({"D":1e-7})"},
      {0.000001, R"({"D":0.000001})"}, {0.1, R"({"D":0.1})"},
  };
  for (const auto& c : cases) {
    // Each case overwrites D in the same message, so no clearing is needed between them.
    R()->SetDouble(msg_.get(), Field("D"), c.d);
    EXPECT_EQ(Json(*msg_), c.want) << c.d;
  }
  // Removes the last D, which would otherwise appear in the next expected text.
  msg_->Clear();
  // Written as 0.1 only because the writer formats it as a float; widened to double first, it
  // would read 0.10000000149011612.
  R()->SetFloat(msg_.get(), Field("F"), 0.1f);
  R()->SetInt64(msg_.get(), Field("Neg"), -42);
  R()->SetString(msg_.get(), Field("B"), "hi");
  EXPECT_EQ(Json(*msg_), R"({"F":0.1,"Neg":-42,"B":"aGk="})");
}

TEST_F(DynamicJsonTest, ListsMapsAndExplicitPresence) {
  // A zero inside a list is kept, unlike a singular zero field.
  R()->AddInt32(msg_.get(), Field("L"), 0);
  R()->AddInt32(msg_.get(), Field("L"), -3);
  // Adds b before a, so the expected order can only come from sorting. Reflection treats a map as
  // a repeated field of entry messages, with the key as field 0 and the value as field 1.
  for (auto [k, v] : {std::pair{"b", 2}, std::pair{"a", 1}}) {
    Message* entry = R()->AddMessage(msg_.get(), Field("M"));
    entry->GetReflection()->SetString(entry, entry->GetDescriptor()->field(0), k);
    entry->GetReflection()->SetInt64(entry, entry->GetDescriptor()->field(1), v);
  }
  R()->SetInt32(msg_.get(), Field("Opt"), 0);  // present although zero
  EXPECT_EQ(Json(*msg_), R"({"L":[0,-3],"M":{"a":1,"b":2},"Opt":0})");
}

TEST_F(DynamicJsonTest, UnencodableFloatsFail) {
  struct Case {
    double d;
    std::string_view want;
  } cases[] = {
      {std::nan(""), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const auto& c : cases) {
    R()->SetDouble(msg_.get(), Field("D"), c.d);
    // A fresh buffer for each case, since a failed encoding leaves the start of an object in it.
    fmt::memory_buffer out;
    EXPECT_EQ(AppendRequestJson(out, *msg_).text(), c.want);
  }
}

}  // namespace
}  // namespace quarnel::frame::interceptors
