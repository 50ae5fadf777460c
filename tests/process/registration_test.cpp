// Registration in etcd through the real binary and real etcd servers: the entry and its
// lease as etcdctl reads them, the entry's end after a kill, the start failures, and a
// 30-second etcd outage while serving.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "quarnel.grpc.pb.h"
#include "tests/process/http_testing.h"
#include "tests/process/quarnel_process.h"
#include "tests/process/registration_testing.h"

namespace quarnel::testing {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = db::testing::TestServer::FromEnvironment();
    if (!server_) GTEST_SKIP() << "no test database";
    db_.emplace(*server_);
  }

  std::string Config(const EtcdSection& etcd) {
    return RegistrationConfig(*server_, db_->name(), etcd);
  }

  // One SearchTv call with a 5-second deadline.
  static grpc::Status Call(QuarnelProcess& p) {
    auto stub = pb::QuarnelCenter::NewStub(p.Channel());
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + 5s);
    pb::SearchTvReq req;
    pb::SearchTvReplay reply;
    return stub->SearchTv(&ctx, req, &reply);
  }

  std::optional<db::testing::TestServer> server_;
  std::optional<db::testing::ScratchDatabase> db_;
};

// How etcdctl reaches one of the test command's servers.
struct EtcdAccess {
  std::string endpoints;
  std::vector<std::string> env;  // ETCDCTL_* settings
};

TEST_F(Registration, EntryAndLeaseReadBack) {
  struct Case {
    std::string name;
    EtcdSection etcd;  // key filled in per case
    EtcdAccess access;
  };
  std::vector<Case> cases;
  if (auto addr = EtcdEnv("QUARNEL_ETCD_ADDR")) {
    cases.push_back({"lease id key", {.hosts = *addr}, {*addr, {}}});
    cases.push_back({"fixed id key", {.hosts = *addr, .id = 5}, {*addr, {}}});
  }
  auto auth = EtcdEnv("QUARNEL_ETCD_AUTH_ADDR");
  auto user = EtcdEnv("QUARNEL_ETCD_AUTH_USER");
  auto pass = EtcdEnv("QUARNEL_ETCD_AUTH_PASSWORD");
  auto auth_prefix = EtcdEnv("QUARNEL_ETCD_AUTH_PREFIX");
  if (auth && user && pass && auth_prefix) {
    cases.push_back({"account",
                     {.hosts = *auth, .user = *user, .pass = *pass},
                     {*auth, {"ETCDCTL_USER=" + *user + ":" + *pass}}});
  }
  auto tls = EtcdEnv("QUARNEL_ETCD_TLS_ADDR");
  auto dir = EtcdEnv("QUARNEL_ETCD_TLS_DIR");
  if (tls && dir) {
    const EtcdAccess access{
        *tls,
        {"ETCDCTL_CACERT=" + *dir + "/ca.pem", "ETCDCTL_CERT=" + *dir + "/client.pem",
         "ETCDCTL_KEY=" + *dir + "/client-key.pem"}};
    cases.push_back({"TLS",
                     {.hosts = *tls,
                      .cert = *dir + "/client.pem",
                      .cert_key = *dir + "/client-key.pem",
                      .ca = *dir + "/ca.pem"},
                     access});
    cases.push_back({"TLS, untrusted server accepted without verification",
                     {.hosts = *tls,
                      .cert = *dir + "/client.pem",
                      .cert_key = *dir + "/client-key.pem",
                      .ca = *dir + "/other-ca.pem",
                      .insecure_skip_verify = true},
                     access});
  }
  for (Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    tc.etcd.key = UniqueEtcdPrefix(tc.etcd.user.empty() ? "/" : *auth_prefix);
    TempDir dir_of_case;
    QuarnelProcess p(dir_of_case, Config(tc.etcd));
    ASSERT_TRUE(p.ready()) << p.child().Stderr();

    auto entries = EtcdGetPrefix(tc.access.endpoints, tc.etcd.key + "/", tc.access.env);
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 1u);
    const EtcdEntry& e = entries->front();
    EXPECT_EQ(e.value, p.address());
    ASSERT_NE(e.lease, 0);
    EXPECT_EQ(e.key, tc.etcd.key + "/" + std::to_string(tc.etcd.id > 0 ? tc.etcd.id : e.lease));
    auto ttl = EtcdLeaseTtl(tc.access.endpoints, e.lease, tc.access.env);
    ASSERT_TRUE(ttl.has_value());
    EXPECT_EQ(ttl->second, 10);  // granted
    EXPECT_GT(ttl->first, 0);    // remaining, renewed
    EXPECT_LE(ttl->first, 10);
    if (!tc.etcd.pass.empty()) {
      EXPECT_EQ(p.child().Stdout().find(tc.etcd.pass), std::string::npos);
      EXPECT_EQ(p.child().Stderr().find(tc.etcd.pass), std::string::npos);
    }
  }
}

TEST_F(Registration, EntryLapsesWithItsLeaseAfterSigkill) {
  auto addr = EtcdEnv("QUARNEL_ETCD_ADDR");
  if (!addr) GTEST_SKIP() << "no etcd";
  const std::string key = UniqueEtcdPrefix("/");
  TempDir dir;
  QuarnelProcess p(dir, Config({.hosts = *addr, .key = key}));
  ASSERT_TRUE(p.ready()) << p.child().Stderr();
  auto count = [&] {
    auto entries = EtcdGetPrefix(*addr, key + "/");
    return entries ? entries->size() : 99;
  };
  ASSERT_EQ(count(), 1u);

  auto killed = Steady::now();
  p.child().Kill();  // SIGKILL: nothing is withdrawn
  ASSERT_TRUE(Eventually([&] { return count() == 0; }, 20s));
  auto gone = std::chrono::duration<double>(Steady::now() - killed).count();
  std::printf("entry gone %.1f s after SIGKILL\n", gone);
  // The lease ran out: at least a TTL after the last renewal, which was at most a third of
  // a TTL before the kill; and not much more than a TTL after it.
  EXPECT_GE(gone, 6.0);
  EXPECT_LE(gone, 13.0);
}

// Only the drain that SIGTERM starts withdraws the entry: every other end leaves it to lapse
// with its lease, which still runs right after the process has gone.
TEST_F(Registration, EveryOtherEndLeavesTheEntryToLapse) {
  auto addr = EtcdEnv("QUARNEL_ETCD_ADDR");
  if (!addr) GTEST_SKIP() << "no etcd";
  struct Case {
    std::string name;
    int signal;  // sent while serving; 0: the start fails once the entry is written
  };
  const Case cases[] = {
      {"SIGKILL", SIGKILL},
      {"Ctrl+C (SIGINT)", SIGINT},
      {"a crash (SIGSEGV)", SIGSEGV},
      {"listening fails after registration", 0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string key = UniqueEtcdPrefix("/");
    std::string config = Config({.hosts = *addr, .key = key});
    TempDir work;
    std::unique_ptr<QuarnelProcess> serving;
    std::unique_ptr<BusyPort> busy;
    std::unique_ptr<ChildProcess> failing;
    if (tc.signal != 0) {
      serving = std::make_unique<QuarnelProcess>(work, config);
      ASSERT_TRUE(serving->ready()) << serving->child().Stderr();
      ASSERT_EQ(kill(serving->child().pid(), tc.signal), 0);
      ASSERT_TRUE(serving->child().Wait(20s).has_value());
      EXPECT_EQ(serving->child().TermSignal(), tc.signal);
    } else {
      busy = std::make_unique<BusyPort>();
      config.replace(config.find("{port}"), 6, std::to_string(busy->port()));
      failing = std::make_unique<ChildProcess>(
          std::vector<std::string>{BinaryPath("quarnel/quarnel"), "-f",
                                   work.Write("quarnel.yaml", config)},
          work.path());
      EXPECT_EQ(failing->Wait(20s), 2) << failing->Stderr();
    }
    auto entries = EtcdGetPrefix(*addr, key + "/");
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 1u);
    auto ttl = EtcdLeaseTtl(*addr, entries->front().lease);
    ASSERT_TRUE(ttl.has_value());
    EXPECT_GT(ttl->first, 0);  // the lease still runs: nothing was revoked
  }
}

TEST_F(Registration, StartFailures) {
  struct Case {
    std::string name;
    EtcdSection etcd;
    int status;
    std::string text;
  };
  std::vector<Case> cases;
  const std::string nobody = "127.0.0.1:" + std::to_string(FreePort());
  cases.push_back({"etcd unreachable", {.hosts = nobody}, 2, "Connection refused"});
  auto auth = EtcdEnv("QUARNEL_ETCD_AUTH_ADDR");
  auto user = EtcdEnv("QUARNEL_ETCD_AUTH_USER");
  auto pass = EtcdEnv("QUARNEL_ETCD_AUTH_PASSWORD");
  if (auth && user && pass) {
    cases.push_back({"wrong password",
                     {.hosts = *auth, .user = *user, .pass = "Wrong" + *pass},
                     2,
                     "etcdserver: authentication failed, invalid user ID or password"});
  }
  auto tls = EtcdEnv("QUARNEL_ETCD_TLS_ADDR");
  auto dir = EtcdEnv("QUARNEL_ETCD_TLS_DIR");
  if (tls && dir) {
    cases.push_back({"untrusted server certificate",
                     {.hosts = *tls,
                      .cert = *dir + "/client.pem",
                      .cert_key = *dir + "/client-key.pem",
                      .ca = *dir + "/other-ca.pem"},
                     2,
                     "certificate verify failed"});
    cases.push_back({"TLS files that cannot be loaded",
                     {.hosts = *tls,
                      .cert = *dir + "/absent.pem",
                      .cert_key = *dir + "/client-key.pem",
                      .ca = *dir + "/ca.pem"},
                     1,
                     "open " + *dir + "/absent.pem"});
    // Refused with a clear error instead of OpenSSL's passphrase prompt on the terminal.
    cases.push_back({"encrypted private key",
                     {.hosts = *tls,
                      .cert = *dir + "/client.pem",
                      .cert_key = *dir + "/client-key-encrypted.pem",
                      .ca = *dir + "/ca.pem"},
                     1,
                     "tls: the private key in " + *dir + "/client-key-encrypted.pem is encrypted"});
  }
  for (Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    tc.etcd.key = UniqueEtcdPrefix("/");
    TempDir work;
    std::string config = Config(tc.etcd);
    config.replace(config.find("{port}"), 6, std::to_string(FreePort()));
    std::string path = work.Write("quarnel.yaml", config);
    auto started = Steady::now();
    ChildProcess child({BinaryPath("quarnel/quarnel"), "-f", path}, work.path());
    std::optional<int> status = child.Wait(20s);
    auto took = Steady::now() - started;
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(*status, tc.status);
    EXPECT_NE(child.Stderr().find(tc.text), std::string::npos) << child.Stderr();
    // Within the 5-second dial timeout, plus the process's own start.
    EXPECT_LT(took, 8s);
    if (!tc.etcd.pass.empty()) {
      EXPECT_EQ(child.Stdout().find(tc.etcd.pass), std::string::npos);
      EXPECT_EQ(child.Stderr().find(tc.etcd.pass), std::string::npos);
    }
  }
}

TEST_F(Registration, EtcdDownFor30SecondsWhileServing) {
  OwnEtcd etcd;
  ASSERT_TRUE(etcd.started());
  const std::string addr = etcd.Var("QUARNEL_ETCD_ADDR");
  // One process with a fixed id, one keyed by its lease.
  const std::string fixed_key = UniqueEtcdPrefix("/"), lease_key = UniqueEtcdPrefix("/");
  TempDir dir_fixed, dir_lease;
  QuarnelProcess fixed(dir_fixed, Config({.hosts = addr, .key = fixed_key, .id = 5}));
  QuarnelProcess leased(dir_lease, Config({.hosts = addr, .key = lease_key}));
  ASSERT_TRUE(fixed.ready() && leased.ready());
  auto entry = [&](const std::string& key) -> std::optional<EtcdEntry> {
    auto entries = EtcdGetPrefix(addr, key + "/");
    if (!entries || entries->size() != 1) return std::nullopt;
    return entries->front();
  };
  auto fixed_before = entry(fixed_key), leased_before = entry(lease_key);
  ASSERT_TRUE(fixed_before && leased_before);

  etcd.Stop();
  auto stopped = Steady::now();
  int calls = 0;
  while (Steady::now() - stopped < 30s) {
    EXPECT_TRUE(Call(fixed).ok());
    EXPECT_TRUE(Call(leased).ok());
    calls += 2;
    std::this_thread::sleep_for(1s);
  }
  for (QuarnelProcess* p : {&fixed, &leased}) {
    std::string err = p->child().Stderr();
    // One lost lease, one revoke that could not reach etcd, then attempts a second apart.
    EXPECT_EQ(Occurrences(err, "etcd publisher revoke: "), 1u) << err;
    EXPECT_GE(Occurrences(err, "etcd publisher doRegister: "), 5u) << err;
  }

  ASSERT_TRUE(etcd.Restart());
  auto restarted = Steady::now();
  // The fixed id writes the same key again, under a new lease.
  ASSERT_TRUE(Eventually(
      [&] {
        auto e = entry(fixed_key);
        return e && e->key == fixed_before->key && e->lease != fixed_before->lease;
      },
      20s));
  std::printf("entry written again %.1f s after etcd came back\n",
              std::chrono::duration<double>(Steady::now() - restarted).count());
  // The lease-keyed entry comes back under its new lease's key; the old key lapses with
  // the old lease, which the restarted etcd still holds for one more TTL.
  ASSERT_TRUE(Eventually(
      [&] {
        auto e = entry(lease_key);
        return e && e->key != leased_before->key &&
               e->key == lease_key + "/" + std::to_string(e->lease);
      },
      30s));
  EXPECT_TRUE(Call(fixed).ok());
  EXPECT_TRUE(Call(leased).ok());
  EXPECT_EQ(fixed.child().Wait(0ms), std::nullopt);
  EXPECT_EQ(leased.child().Wait(0ms), std::nullopt);
}

}  // namespace
}  // namespace quarnel::testing
