// The client against real etcd servers: the plain, authenticated and TLS servers of the
// test command, and clusters and servers of the test's own where a test stops them.
#include "platform/etcd/client.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/etcd/registry.h"
#include "tests/support/etcd_server.h"
#include "tests/support/process.h"

namespace quarnel::etcd {
namespace {

using namespace std::chrono_literals;
using testing::EtcdEnv;
using testing::OwnEtcd;

std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t comma; (comma = list.find(',', start)) != std::string::npos; start = comma + 1) {
    out.push_back(list.substr(start, comma - start));
  }
  out.push_back(list.substr(start));
  return out;
}

std::string UniquePrefix(const std::string& base) {
  static std::atomic<int> n{0};
  return base + "client-test-" + std::to_string(getpid()) + "-" + std::to_string(n++) + "/";
}

std::unique_ptr<Client> MustConnect(ClientConfig config) {
  std::unique_ptr<Client> c;
  grpc::Status s = Client::New(std::move(config), &c);
  EXPECT_TRUE(s.ok()) << s.error_message();
  return c;
}

// Waits for `done` up to `limit`; true when it happened.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

TEST(EtcdClient, LeasePutRangeAndRevokeRoundTrip) {
  auto addr = EtcdEnv("QUARNEL_ETCD_ADDR");
  if (!addr) GTEST_SKIP() << "no etcd";
  auto c = MustConnect({.endpoints = {*addr}});
  ASSERT_TRUE(c);
  const std::string prefix = UniquePrefix("/");

  int64_t lease = 0, ttl = 0;
  ASSERT_TRUE(c->Grant(10, &lease, &ttl).ok());
  EXPECT_GT(lease, 0);
  EXPECT_EQ(ttl, 10);
  ASSERT_TRUE(c->Put(prefix + "a", "127.0.0.1:1", lease).ok());
  ASSERT_TRUE(c->Put(prefix + "b", "127.0.0.1:2").ok());
  ASSERT_TRUE(c->Put(prefix.substr(0, prefix.size() - 1) + "0", "outside").ok());

  std::vector<KeyValue> kvs;
  int64_t revision = 0;
  ASSERT_TRUE(c->GetPrefix(prefix, &kvs, &revision).ok());
  ASSERT_EQ(kvs.size(), 2u);
  EXPECT_EQ(kvs[0].key, prefix + "a");
  EXPECT_EQ(kvs[0].value, "127.0.0.1:1");
  EXPECT_EQ(kvs[0].lease, lease);
  EXPECT_EQ(kvs[1].lease, 0);
  EXPECT_GE(revision, kvs[1].mod_revision);

  // Revoking deletes the keys bound to the lease; a second revoke finds no lease.
  ASSERT_TRUE(c->Revoke(lease).ok());
  ASSERT_TRUE(c->GetPrefix(prefix, &kvs, &revision).ok());
  ASSERT_EQ(kvs.size(), 1u);
  EXPECT_EQ(kvs[0].key, prefix + "b");
  grpc::Status again = c->Revoke(lease);
  EXPECT_EQ(again.error_code(), grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(again.error_message(), "etcdserver: requested lease not found");
}

TEST(EtcdClient, KeepAliveRenewsUntilTheLeaseIsGone) {
  auto addr = EtcdEnv("QUARNEL_ETCD_ADDR");
  if (!addr) GTEST_SKIP() << "no etcd";
  auto c = MustConnect({.endpoints = {*addr}});
  ASSERT_TRUE(c);
  const std::string key = UniquePrefix("/") + "k";
  int64_t lease = 0, ttl = 0;
  ASSERT_TRUE(c->Grant(2, &lease, &ttl).ok());  // the shortest TTL etcd grants by default
  ASSERT_TRUE(c->Put(key, "v", lease).ok());

  std::unique_ptr<LeaseKeepAlive> ka;
  ASSERT_TRUE(c->KeepAlive(lease, &ka).ok());
  std::atomic<bool> ended{false};
  grpc::Status why;
  ka->OnEnd([&](const grpc::Status& s) {
    why = s;
    ended = true;
  });

  // Three TTLs later the key is still there.
  std::this_thread::sleep_for(std::chrono::seconds(3 * ttl));
  std::vector<KeyValue> kvs;
  int64_t revision = 0;
  ASSERT_TRUE(c->GetPrefix(key, &kvs, &revision).ok());
  EXPECT_EQ(kvs.size(), 1u);
  EXPECT_FALSE(ended);

  // Once etcd answers that the lease is gone, the keep-alive ends with that.
  ASSERT_TRUE(c->Revoke(lease).ok());
  ASSERT_TRUE(Eventually([&] { return ended.load(); }, std::chrono::seconds(ttl + 1)));
  EXPECT_EQ(why.error_code(), grpc::StatusCode::NOT_FOUND);

  // A keep-alive of a lease etcd does not know fails to start.
  std::unique_ptr<LeaseKeepAlive> unknown;
  grpc::Status s = c->KeepAlive(lease, &unknown);
  EXPECT_EQ(s.error_code(), grpc::StatusCode::NOT_FOUND) << s.error_message();
}

TEST(EtcdClient, KeepAliveEndsWhenNoAnswerComesForAWholeTtl) {
  OwnEtcd etcd;
  ASSERT_TRUE(etcd.started());
  auto c = MustConnect({.endpoints = {etcd.Var("QUARNEL_ETCD_ADDR")}});
  ASSERT_TRUE(c);
  int64_t lease = 0, ttl = 0;
  ASSERT_TRUE(c->Grant(2, &lease, &ttl).ok());
  std::unique_ptr<LeaseKeepAlive> ka;
  ASSERT_TRUE(c->KeepAlive(lease, &ka).ok());
  std::atomic<bool> ended{false};
  grpc::Status why;
  ka->OnEnd([&](const grpc::Status& s) {
    why = s;
    ended = true;
  });

  auto stopped = std::chrono::steady_clock::now();
  etcd.Stop();
  ASSERT_TRUE(Eventually([&] { return ended.load(); }, std::chrono::seconds(ttl + 3)));
  // Not before a whole TTL after the last answer, which came at most a third of it before
  // the stop.
  EXPECT_GE(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(ttl) * 2 / 3);
  EXPECT_EQ(why.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED) << why.error_message();
}

// A caller with a bound of its own (a stopping process withdrawing its entry) is not held
// for the dial timeout by a member that stopped answering.
TEST(EtcdClient, RevokeGivesUpAtItsDeadline) {
  OwnEtcd etcd;
  ASSERT_TRUE(etcd.started());
  auto c = MustConnect({.endpoints = {etcd.Var("QUARNEL_ETCD_ADDR")}});
  ASSERT_TRUE(c);
  int64_t lease = 0;
  ASSERT_TRUE(c->Grant(10, &lease).ok());
  ASSERT_EQ(kill(etcd.Pid(), SIGSTOP), 0);
  auto start = std::chrono::steady_clock::now();
  grpc::Status s = c->Revoke(lease, std::chrono::system_clock::now() + 300ms);
  auto took = std::chrono::steady_clock::now() - start;
  kill(etcd.Pid(), SIGCONT);
  EXPECT_EQ(s.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED) << s.error_message();
  EXPECT_LT(took, 2s);  // the dial timeout is 5 s
  // Past its deadline before it starts, a call is not sent at all.
  s = c->Revoke(lease, std::chrono::system_clock::now() - 1s);
  EXPECT_EQ(s.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
}

TEST(EtcdClient, UnreachableEndpointFailsCreationWithinTheDialTimeout) {
  auto addr = EtcdEnv("QUARNEL_ETCD_ADDR");
  if (!addr) GTEST_SKIP() << "no etcd";
  // A port nothing listens on, next to a live endpoint: the first failure fails it all.
  int port = testing::FreePort();
  auto start = std::chrono::steady_clock::now();
  std::unique_ptr<Client> c;
  grpc::Status s = Client::New(
      {.endpoints = {*addr, "127.0.0.1:" + std::to_string(port)}, .dial_timeout = 2s}, &c);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.error_code(), grpc::StatusCode::UNAVAILABLE) << s.error_message();
  EXPECT_LE(std::chrono::steady_clock::now() - start, 3s);
}

TEST(EtcdClient, AccountTokenIsRenewedAndThePasswordNeverShows) {
  auto addr = EtcdEnv("QUARNEL_ETCD_AUTH_ADDR");
  auto user = EtcdEnv("QUARNEL_ETCD_AUTH_USER");
  auto password = EtcdEnv("QUARNEL_ETCD_AUTH_PASSWORD");
  auto base = EtcdEnv("QUARNEL_ETCD_AUTH_PREFIX");
  if (!addr || !user || !password || !base) GTEST_SKIP() << "no etcd with authentication";

  std::unique_ptr<Client> wrong;
  grpc::Status s =
      Client::New({.endpoints = {*addr}, .account = Account{*user, *password + "x"}}, &wrong);
  EXPECT_EQ(s.error_message(), "etcdserver: authentication failed, invalid user ID or password");
  EXPECT_EQ(s.error_message().find(*password), std::string::npos);

  auto c = MustConnect({.endpoints = {*addr}, .account = Account{*user, *password}});
  ASSERT_TRUE(c);
  const std::string key = UniquePrefix(*base) + "k";
  ASSERT_TRUE(c->Put(key, "1").ok());
  // Outside the role's prefix etcd refuses.
  EXPECT_EQ(c->Put("/elsewhere", "1").error_code(), grpc::StatusCode::PERMISSION_DENIED);
  // The server forgets tokens unused for 2 s: the client fetches a new one and goes on.
  std::this_thread::sleep_for(4s);
  grpc::Status later = c->Put(key, "2");
  EXPECT_TRUE(later.ok()) << later.error_message();
}

TEST(EtcdClient, TlsVerifiesTheServerUnlessToldNotTo) {
  auto addr = EtcdEnv("QUARNEL_ETCD_TLS_ADDR");
  auto dir = EtcdEnv("QUARNEL_ETCD_TLS_DIR");
  if (!addr || !dir) GTEST_SKIP() << "no etcd with TLS";
  struct Case {
    const char* name;
    const char* ca;
    bool skip_verify;
    bool connects;
  };
  const Case cases[] = {
      {"trusted CA", "ca.pem", false, true},
      {"untrusted CA", "other-ca.pem", false, false},
      {"untrusted CA, verification off", "other-ca.pem", true, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TlsConfig tls;
    ASSERT_TRUE(LoadTlsFiles(*dir + "/client.pem", *dir + "/client-key.pem", *dir + "/" + tc.ca,
                             tc.skip_verify, &tls)
                    .ok());
    std::unique_ptr<Client> c;
    grpc::Status s = Client::New({.endpoints = {*addr}, .dial_timeout = 3s, .tls = tls}, &c);
    EXPECT_EQ(s.ok(), tc.connects) << s.error_message();
    if (s.ok()) {
      EXPECT_TRUE(c->Put(UniquePrefix("/") + "k", "v").ok());
    } else {
      EXPECT_NE(s.error_message().find("certificate verify failed"), std::string::npos)
          << s.error_message();
    }
  }
}

TEST(EtcdClient, TlsFilesThatCannotBeLoaded) {
  auto dir = EtcdEnv("QUARNEL_ETCD_TLS_DIR");
  if (!dir) GTEST_SKIP() << "no etcd with TLS";
  struct Case {
    std::string cert, key, ca;
    std::string want;
  };
  const Case cases[] = {
      {*dir + "/missing.pem", *dir + "/client-key.pem", *dir + "/ca.pem", "open " + *dir},
      {*dir + "/client.pem", *dir + "/server-key.pem", *dir + "/ca.pem", "does not match"},
      {*dir + "/client-key.pem", *dir + "/client-key.pem", *dir + "/ca.pem", "no certificate"},
      {*dir + "/client.pem", *dir + "/client-key.pem", *dir + "/missing-ca.pem", "missing-ca"},
      {*dir + "/client.pem", *dir + "/client-key.pem", *dir + "/server-key.pem",
       "no certificate in " + *dir + "/server-key.pem"},
  };
  for (const Case& tc : cases) {
    TlsConfig tls;
    grpc::Status s = LoadTlsFiles(tc.cert, tc.key, tc.ca, false, &tls);
    EXPECT_NE(s.error_message().find(tc.want), std::string::npos) << s.error_message();
  }
}

TEST(EtcdClient, ClusterEndpointsAreLearnedAndCallsFailOver) {
  OwnEtcd cluster("cluster");
  ASSERT_TRUE(cluster.started());
  auto members = Split(cluster.Var("QUARNEL_ETCD_CLUSTER"));
  ASSERT_EQ(members.size(), 3u);
  // Configured with the first member only, the client learns the others.
  auto c = MustConnect({.endpoints = {members[0]}});
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->SyncEndpoints().ok());
  EXPECT_EQ(c->Endpoints().size(), 3u);

  int64_t lease = 0;
  ASSERT_TRUE(c->Grant(5, &lease).ok());
  std::unique_ptr<LeaseKeepAlive> ka;
  ASSERT_TRUE(c->KeepAlive(lease, &ka).ok());
  std::atomic<bool> ended{false};
  ka->OnEnd([&](const grpc::Status&) { ended = true; });

  // The member the client talked to goes away: calls and the keep-alive move on.
  cluster.StopMember(1);
  // The first calls may meet the election of a new leader, when member 1 led.
  grpc::Status put;
  EXPECT_TRUE(Eventually([&] { return (put = c->Put("/failover", "1", lease)).ok(); }, 10s))
      << put.error_message();
  std::this_thread::sleep_for(7s);  // longer than the TTL
  EXPECT_FALSE(ended);
  std::vector<KeyValue> kvs;
  int64_t revision = 0;
  ASSERT_TRUE(c->GetPrefix("/failover", &kvs, &revision).ok());
  EXPECT_EQ(kvs.size(), 1u);
}

TEST(EtcdClient, WatchSeesPutsAndDeletesUnderThePrefix) {
  auto addr = EtcdEnv("QUARNEL_ETCD_ADDR");
  if (!addr) GTEST_SKIP() << "no etcd";
  auto c = MustConnect({.endpoints = {*addr}});
  ASSERT_TRUE(c);
  const std::string prefix = UniquePrefix("/");
  std::vector<KeyValue> kvs;
  int64_t revision = 0;
  ASSERT_TRUE(c->GetPrefix(prefix, &kvs, &revision).ok());

  std::mutex mu;
  std::vector<std::string> seen;
  auto watcher = c->WatchPrefix(prefix, revision + 1, [&](const std::vector<WatchEvent>& events) {
    std::lock_guard lock(mu);
    for (const auto& e : events) {
      seen.push_back((e.type == WatchEvent::Type::kPut ? "put " : "delete ") + e.kv.key + "=" +
                     e.kv.value);
    }
  });
  int64_t lease = 0;
  ASSERT_TRUE(c->Grant(10, &lease).ok());
  ASSERT_TRUE(c->Put(prefix + "a", "1", lease).ok());
  ASSERT_TRUE(c->Put(prefix.substr(0, prefix.size() - 1), "not under the prefix").ok());
  ASSERT_TRUE(c->Revoke(lease).ok());
  ASSERT_TRUE(Eventually(
      [&] {
        std::lock_guard lock(mu);
        return seen.size() >= 2;
      },
      5s));
  std::lock_guard lock(mu);
  EXPECT_EQ(seen, (std::vector<std::string>{"put " + prefix + "a=1", "delete " + prefix + "a="}));
}

TEST(EtcdClient, RegistryKeepsOneClientPerEndpointSet) {
  auto addr = EtcdEnv("QUARNEL_ETCD_ADDR");
  if (!addr) GTEST_SKIP() << "no etcd";
  EXPECT_EQ(Registry::EndpointSetName({"b:2", "a:1", "c:3"}), "a:1,b:2,c:3");
  Registry registry;
  std::shared_ptr<Client> first, second;
  // Two spellings of one endpoint make a set of two.
  ASSERT_TRUE(registry.GetClient({*addr, "http://" + *addr}, &first).ok());
  ASSERT_TRUE(registry.GetClient({"http://" + *addr, *addr}, &second).ok());
  EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace quarnel::etcd
