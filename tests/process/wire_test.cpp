// What peers see of the wire contract through the real binary: the answers to calls
// outside the contract, undecodable and oversized requests, empty bodies and unknown fields.
#include <gtest/gtest.h>

#include "quarnel.grpc.pb.h"
#include "tests/process/scratch_service.h"

namespace quarnel::testing {
namespace {

using namespace std::chrono_literals;

class WireTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = db::testing::TestServer::FromEnvironment();
    if (!server_) return;
    service_ =
        std::make_unique<ScratchService>(*server_, "Name: wire\nListenOn: 127.0.0.1:{port}\n");
  }
  static void TearDownTestSuite() { service_.reset(); }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "needs the test database server";
    ASSERT_TRUE(service_->ready()) << service_->child().Stderr();
  }

  static grpc::Status CallRaw(const std::string& path, const std::string& bytes,
                              std::string* reply = nullptr) {
    return testing::CallRaw(service_->process().Channel(), path, bytes, reply);
  }

  static inline std::optional<db::testing::TestServer> server_;
  static inline std::unique_ptr<ScratchService> service_;
};

TEST_F(WireTest, CallsOutsideTheContract) {
  struct Case {
    std::string path;
    grpc::StatusCode code;
    std::string message;
  };
  const Case cases[] = {
      {"/pb.QuarnelCenter/Search", grpc::UNIMPLEMENTED,
       "unknown method Search for service pb.QuarnelCenter"},
      {"/QuarnelCenter/SearchTv", grpc::UNIMPLEMENTED, "unknown service QuarnelCenter"},
      {"/pb.QuarnelCenter", grpc::UNIMPLEMENTED, "malformed method name: \"/pb.QuarnelCenter\""},
  };
  for (const auto& c : cases) {
    grpc::Status status = CallRaw(c.path, "");
    EXPECT_EQ(status.error_code(), c.code) << c.path;
    EXPECT_EQ(status.error_message(), c.message);
  }
}

TEST_F(WireTest, UndecodableAndOversizedRequests) {
  // Field 1 announced as 100 bytes long, but only 2 follow.
  grpc::Status bad = CallRaw("/pb.QuarnelCenter/SearchTv", std::string("\x0a\x64xy", 4));
  EXPECT_EQ(bad.error_code(), grpc::INTERNAL);
  EXPECT_TRUE(bad.error_message().starts_with("grpc: error unmarshalling request: "))
      << bad.error_message();

  pb::SearchTvReq big;
  big.set_tvname(std::string(4 * 1024 * 1024, 'a'));
  std::string bytes = big.SerializeAsString();
  grpc::Status large = CallRaw("/pb.QuarnelCenter/SearchTv", bytes);
  EXPECT_EQ(large.error_code(), grpc::RESOURCE_EXHAUSTED);
  EXPECT_EQ(large.error_message(), "grpc: received message larger than max (" +
                                       std::to_string(bytes.size()) + " vs. 4194304)");
}

TEST_F(WireTest, EmptyBodyAndUnknownFieldsDecode) {
  // An empty SearchTvReq is the empty search: an empty reply, no database work.
  std::string reply = "unset";  // replaced by the reply's bytes when the call succeeds
  EXPECT_TRUE(CallRaw("/pb.QuarnelCenter/SearchTv", "", &reply).ok());
  EXPECT_EQ(reply, "");
  // Field 9 (unknown) beside nothing else: still the empty search.
  EXPECT_TRUE(CallRaw("/pb.QuarnelCenter/SearchTv", std::string("\x48\x01", 2)).ok());
}

}  // namespace
}  // namespace quarnel::testing
