// The load generator's side of a rolling restart, against real gRPC servers and the test
// command's etcd: which failed calls count as never sent, and where such a call goes next.
#include "bench/loadgen/registered_targets.h"

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <atomic>

#include "bench/loadgen/unsent_call.h"
#include "platform/etcd/client.h"
#include "tests/support/etcd_server.h"
#include "tests/support/eventually.h"
#include "tests/support/process.h"

namespace quarnel::bench {
namespace {

using namespace std::chrono_literals;

// A gRPC server on a loopback port of its own that answers every call with `status`.
class AnsweringServer {
 public:
  explicit AnsweringServer(grpc::Status status) : service_(std::move(status)) {
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    builder.RegisterCallbackGenericService(&service_);
    server_ = builder.BuildAndStart();
  }
  ~AnsweringServer() { server_->Shutdown(std::chrono::system_clock::now()); }

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  class Service : public grpc::CallbackGenericService {
   public:
    explicit Service(grpc::Status status) : status_(std::move(status)) {}
    grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext*) override {
      // The runtime's reactors own themselves: this one finishes at once and is deleted
      // when the call is done.
      class Answer : public grpc::ServerGenericBidiReactor {
       public:
        explicit Answer(const grpc::Status& status) { Finish(status); }
        void OnDone() override { delete this; }
      };
      return new Answer(status_);
    }

   private:
    const grpc::Status status_;
  };

  Service service_;
  int port_ = 0;
  std::unique_ptr<grpc::Server> server_;
};

// One call to `address` over a channel like an instance's; its status and whether it
// counts as never sent.
std::pair<grpc::Status, bool> CallOnce(const std::string& address) {
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  args.SetInt(GRPC_ARG_ENABLE_RETRIES, 1);
  auto channel = grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), args);
  grpc::GenericStub stub(channel);
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + 5s);
  grpc::ByteBuffer request, reply;
  grpc::CompletionQueue cq;
  auto call = stub.PrepareUnaryCall(&ctx, "/pb.QuarnelCenter/SearchTv", request, &cq);
  call->StartCall();
  grpc::Status status;
  call->Finish(&reply, &status, nullptr);
  void* tag;
  bool ok;
  cq.Next(&tag, &ok);
  return {status, NeverReachedAServer(status, ctx)};
}

TEST(UnsentCallTest, OnlyACallWithoutAConnectionCountsAsNeverSent) {
  AnsweringServer unavailable(grpc::Status(grpc::StatusCode::UNAVAILABLE, "busy"));
  AnsweringServer ok(grpc::Status::OK);
  struct Case {
    std::string name;
    std::string address;
    grpc::StatusCode code;
    bool never_sent;
  };
  const Case cases[] = {
      {"nothing listens", "127.0.0.1:" + std::to_string(testing::FreePort()),
       grpc::StatusCode::UNAVAILABLE, true},
      // The server had the call: it may have run, whatever it answered.
      {"the server answers 14 itself", unavailable.address(), grpc::StatusCode::UNAVAILABLE, false},
      {"the server answers", ok.address(), grpc::StatusCode::OK, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto [status, never_sent] = CallOnce(tc.address);
    EXPECT_EQ(status.error_code(), tc.code) << status.error_message();
    EXPECT_EQ(never_sent, tc.never_sent) << status.error_message();
  }
}

// A prefix no other test uses.
std::string UniquePrefix() {
  static std::atomic<int> n{0};
  return "/loadgen-test-" + std::to_string(getpid()) + "-" + std::to_string(n++) + "/";
}

TEST(RegisteredTargetsTest, ACallThatFoundNoConnectionGoesToAnotherReadyInstance) {
  auto etcd_addr = testing::EtcdEnv("QUARNEL_ETCD_ADDR");
  if (!etcd_addr) GTEST_SKIP() << "no etcd";
  std::unique_ptr<etcd::Client> etcd;
  ASSERT_TRUE(etcd::Client::New({.endpoints = {*etcd_addr}}, &etcd).ok());
  const std::string prefix = UniquePrefix();
  AnsweringServer a(grpc::Status::OK), b(grpc::Status::OK);
  ASSERT_TRUE(etcd->Put(prefix + "a", a.address()).ok());
  ASSERT_TRUE(etcd->Put(prefix + "b", b.address()).ok());

  auto followed = RegisteredTargets::Follow(*etcd_addr, prefix, stdout);
  ASSERT_TRUE(followed.ok()) << followed.error().text();
  RegisteredTargets& targets = **followed;
  std::shared_ptr<Instance> first = targets.Next();
  ASSERT_TRUE(first);
  for (int i = 0; i < 4; ++i) {
    std::shared_ptr<Instance> other = targets.NextOtherThan(*first);
    ASSERT_TRUE(other);
    EXPECT_NE(other.get(), first.get());
  }

  // An instance registered before it listens (a restart) is never the other one while its
  // connection cannot be made; with no other instance ready, there is none.
  ASSERT_TRUE(etcd->Put(prefix + "c", "127.0.0.1:" + std::to_string(testing::FreePort())).ok());
  ASSERT_TRUE(testing::Eventually([&] { return targets.Seen().size() == 3; }, 10s));
  std::shared_ptr<Instance> second = targets.NextOtherThan(*first);
  ASSERT_TRUE(second);
  second->MarkUnavailable();
  EXPECT_EQ(targets.NextOtherThan(*first), nullptr);
}

}  // namespace
}  // namespace quarnel::bench
