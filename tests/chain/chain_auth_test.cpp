// The authorisation links in a real server against real Redis servers: lookups shared by
// concurrent calls without holding the transport, streams checked once when they start,
// and the three ways to reach Redis (a node, a cluster, TLS).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "grpc/health/v1/health.grpc.pb.h"
#include "tests/chain/chain_testing.h"
#include "tests/support/redis_testing.h"

namespace quarnel::testing {
namespace {

using namespace std::chrono_literals;
using grpc::health::v1::Health;
using grpc::health::v1::HealthCheckRequest;
using grpc::health::v1::HealthCheckResponse;

// Only NodeClusterAndTls asks for strict control, where it expects an app missing from Redis to
// come back as an error.
frame::RpcServerConf AuthConf(frame::RedisConf redis, bool strict = false) {
  frame::RpcServerConf conf = DefaultServerConf();
  conf.Auth = true;
  conf.Redis = std::move(redis);
  conf.StrictControl = strict;
  return conf;
}

void AddCredentials(grpc::ClientContext& ctx, const std::string& app, const std::string& token) {
  // An empty value leaves its header out altogether, so a call with two empty strings carries no
  // credentials instead of blank ones.
  if (!app.empty()) ctx.AddMetadata("app", app);
  if (!token.empty()) ctx.AddMetadata("token", token);
}

grpc::Status Call(pb::QuarnelCenter::Stub& stub, const std::string& app, const std::string& token) {
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + 10s);
  AddCredentials(ctx, app, token);
  pb::SearchTvReq req;
  req.set_tvname("ok");
  pb::SearchTvReplay reply;
  return stub.SearchTv(&ctx, req, &reply);
}

// Calls in flight on the client's callback API, counted as they are answered.
class CallsInFlight {
 public:
  // gRPC needs the context, request and reply alive until the callback has run, so the callback
  // and calls_ both share ownership of them. The mutex is taken only after the call has been
  // handed over, and an answer may be recorded before its entry is in calls_.
  void Start(pb::QuarnelCenter::Stub& stub, const std::string& app, const std::string& token) {
    auto call = std::make_shared<Pending>();
    AddCredentials(call->ctx, app, token);
    call->req.set_tvname("ok");
    stub.async()->SearchTv(&call->ctx, &call->req, &call->reply, [this, call](grpc::Status s) {
      std::lock_guard lock(mu_);
      statuses_.push_back(s);
      // Notifying under the lock keeps WaitAll from returning, and its caller from destroying this
      // object, while the callback is still using cv_.
      cv_.notify_all();
    });
    std::lock_guard lock(mu_);
    calls_.push_back(call);
  }
  size_t Answered() {
    std::lock_guard lock(mu_);
    return statuses_.size();
  }
  // Call this after the last Start, because it waits for as many answers as calls_ holds at that
  // moment. The statuses come back in the order of answering, not of starting.
  std::vector<grpc::Status> WaitAll() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return statuses_.size() == calls_.size(); });
    return statuses_;
  }

 private:
  struct Pending {
    grpc::ClientContext ctx;
    pb::SearchTvReq req;
    pb::SearchTvReplay reply;
  };
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<Pending>> calls_;  // guarded by mu_
  std::vector<grpc::Status> statuses_;           // guarded by mu_
};

TEST(ChainAuthTest, ConcurrentCallsShareOneLookupAndLeaveTheTransportFree) {
  OwnRedis own;
  ASSERT_TRUE(own.started());
  RedisCli(own.addr(), own.password(),
           {"hset", "tokens", "warm", "warm-token", "slow", "slow-token"});
  TestServer ts(AuthConf({own.addr(), "node", own.password(), false, true, 1s, "tokens"}));
  auto stub = ts.Stub();
  ASSERT_TRUE(Call(*stub, "warm", "warm-token").ok());  // cached, and a connection kept
  // Taken after the warm call, so that call's own lookup is already part of the baseline.
  long long reads = CommandCalls(own.addr(), own.password(), "hget");

  // Redis holds every command for 600 ms (less than the lookup's 1 s limit): the first
  // call for "slow" starts the one lookup, the others wait for it without a thread each.
  RedisCli(own.addr(), own.password(), {"client", "pause", "600", "all"});
  CallsInFlight slow;
  constexpr int kCalls = 16;
  for (int i = 0; i < kCalls; ++i) slow.Start(*stub, "slow", "slow-token");
  // Meanwhile a call with a cached token is answered at once.
  grpc::Status cached = Call(*stub, "warm", "warm-token");
  EXPECT_TRUE(cached.ok()) << cached.error_message();
  // Zero answers here shows that the cached call finished while Redis was still paused, and so did
  // not queue behind the 16 waiting ones.
  EXPECT_EQ(slow.Answered(), 0u);

  for (const grpc::Status& s : slow.WaitAll()) EXPECT_TRUE(s.ok()) << s.error_message();
  // The 16 slow calls add one read between them and the second warm call adds none.
  EXPECT_EQ(CommandCalls(own.addr(), own.password(), "hget"), reads + 1);
}

TEST(ChainAuthTest, StreamsAreCheckedWhenTheyStart) {
  OwnRedis own;
  ASSERT_TRUE(own.started());
  RedisCli(own.addr(), own.password(), {"hset", "tokens", "watcher", "watch-token"});
  TestServer ts(AuthConf({own.addr(), "node", own.password(), false, true, 1s, "tokens"}));
  auto stub = Health::NewStub(ts.Channel());
  struct Case {
    std::string app, token;
    grpc::StatusCode code;
    std::string message;
  } cases[] = {
      {"", "", grpc::UNAUTHENTICATED, "app/token required"},
      {"watcher", "guess", grpc::UNAUTHENTICATED, "access denied"},
      {"watcher", "watch-token", grpc::OK, ""},
  };
  for (const auto& c : cases) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + 10s);
    AddCredentials(ctx, c.app, c.token);
    // Credentials travel with the start of the stream, so a refusal shows as a first Read that
    // returns false, with the reason left for Finish.
    auto watch = stub->Watch(&ctx, HealthCheckRequest());
    HealthCheckResponse resp;
    bool got = watch->Read(&resp);
    EXPECT_EQ(got, c.code == grpc::OK) << c.token;
    if (got) {
      EXPECT_EQ(resp.status(), HealthCheckResponse::SERVING);
      // A health watch stays open after its first answer, so Finish would wait until the deadline
      // without this cancel. The cancelled stream's final status is therefore not checked.
      ctx.TryCancel();
    }
    grpc::Status st = watch->Finish();
    if (c.code != grpc::OK) {
      EXPECT_EQ(st.error_code(), c.code) << c.token;
      EXPECT_EQ(st.error_message(), c.message) << c.token;
    }
  }
  // Three streams make one read: the first has no credentials to look up, the second fetches the
  // token for "watcher" and is refused on comparison, and the third is checked against the cached
  // token.
  EXPECT_EQ(CommandCalls(own.addr(), own.password(), "hget"), 1);
}

TEST(ChainAuthTest, NodeClusterAndTls) {
  auto env = RedisTestEnv::FromEnvironment();
  if (!env) GTEST_SKIP() << "needs the test command's Redis servers";
  // Set before any server is built, so that the TLS case can verify the Redis certificate against
  // the test CA.
  setenv("SSL_CERT_FILE", env->ca_file.c_str(), 1);
  // The process id keeps runs that share these Redis servers from overwriting each other's tokens.
  const std::string hash = "quarnel-test:chain-auth:" + std::to_string(getpid());
  struct Case {
    std::string name;
    frame::RedisConf redis;
    std::vector<std::string> cli;  // how redis-cli reaches the server
  } cases[] = {
      {"node", {env->addr, "node", env->password, false, true, 1s, hash}, {}},
      {"cluster", {env->cluster_addrs, "cluster", env->password, false, true, 1s, hash}, {"-c"}},
      {"tls",
       {env->tls_addr, "node", env->password, true, true, 1s, hash},
       {"--tls", "--cacert", env->ca_file}},
  };
  for (const auto& c : cases) {
    // A cluster's Host is a comma-separated list but redis-cli takes one address: "a:1,b:2" gives
    // "a:1". Without a comma, find returns npos and the whole string is kept. For the cluster,
    // "-c" lets redis-cli follow the redirect to the node that owns the key.
    std::string first = c.redis.Host.substr(0, c.redis.Host.find(','));
    // The token carries the case's name, so a value left by an earlier case would not pass as this
    // one's.
    RedisCli(first, env->password, {"hset", hash, "app", "token-" + c.name}, c.cli);
    TestServer ts(AuthConf(c.redis, true));
    auto stub = ts.Stub();
    grpc::Status right = Call(*stub, "app", "token-" + c.name);
    EXPECT_TRUE(right.ok()) << c.name << ": " << right.error_message();
    grpc::Status wrong = Call(*stub, "app", "token");
    EXPECT_EQ(wrong.error_code(), grpc::UNAUTHENTICATED) << c.name;
    EXPECT_EQ(wrong.error_message(), "access denied") << c.name;
    // A wrong token for a known app is a refusal, but an app with no field in the hash is a failed
    // lookup. Under strict control that reaches the client as INTERNAL with the Redis error's
    // text.
    grpc::Status unknown = Call(*stub, "stranger", "token");
    EXPECT_EQ(unknown.error_code(), grpc::INTERNAL) << c.name;
    EXPECT_EQ(unknown.error_message(), "redis: nil") << c.name;
  }
  unsetenv("SSL_CERT_FILE");
}

}  // namespace
}  // namespace quarnel::testing
