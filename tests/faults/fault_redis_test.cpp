// Redis failing in part under the real binary with Auth on, every lookup a token not yet
// cached: a cluster (three masters with a replica each, of the test's own) whose first seed
// is frozen (SIGSTOP: its port accepts connections and nothing answers), a master killed
// and replaced by its replica, and a single Redis that stalls while the start checks it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "common/db/testing.h"
#include "quarnel.grpc.pb.h"
#include "tests/faults/fault_testing.h"
#include "tests/process/quarnel_process.h"
#include "tests/support/redis_testing.h"

namespace quarnel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kLookupLimit = 1s;  // the bound of one token lookup

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string Token(int app) { return "tok-" + std::to_string(app) + "-5e1c"; }
std::string App(int app) { return "app-" + std::to_string(app); }

// SearchTv as app `app` with its token; the status and how long the call took.
std::pair<grpc::Status, Clock::duration> CallAs(QuarnelProcess& p, int app) {
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + 10s);
  ctx.AddMetadata("app", App(app));
  ctx.AddMetadata("token", Token(app));
  pb::SearchTvReplay reply;
  const auto start = Clock::now();
  grpc::Status status = pb::QuarnelCenter::NewStub(p.Channel())->SearchTv(&ctx, {}, &reply);
  return {status, Clock::now() - start};
}

bool Eventually(const std::function<bool()>& done, Clock::duration limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

class RedisFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = db::testing::TestServer::FromEnvironment();
    if (!db_) GTEST_SKIP() << "needs the test database server";
  }

  // Auth on, StrictControl on (a failed lookup answers with its own text), the tokens in
  // hash `key`.
  std::string Config(const std::string& redis_section) const {
    return "Name: redis-faults\nListenOn: 127.0.0.1:{port}\nAuth: true\nStrictControl: true\n"
           "Redis:\n" +
           redis_section + "DB:\n  DataSource: \"" + db_->Dsn("") + "\"\nHealthyFilter: []\n";
  }

  std::optional<db::testing::TestServer> db_;
  TempDir dir_;
};

class RedisClusterFaultTest : public RedisFaultTest {
 protected:
  void SetUp() override {
    RedisFaultTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(cluster_.started()) << "cannot start a Redis cluster of the test's own";
  }

  std::string Cli(const std::string& addr, const std::vector<std::string>& args) {
    return RedisCli(addr, cluster_.password(), args);
  }
  // The master serving `key`: the one that does not redirect a question about it.
  int OwnerOf(const std::string& key) {
    for (size_t m = 0; m < cluster_.masters().size(); ++m) {
      if (!Cli(cluster_.masters()[m], {"exists", key}).starts_with("MOVED")) return int(m);
    }
    return -1;
  }
  // A hash name served by master `m` when `m` >= 0, by any other than -m - 1 otherwise.
  std::string HashServedBy(int m) {
    for (int n = 0;; ++n) {
      std::string key = "tokens-" + std::to_string(n);
      int owner = OwnerOf(key);
      if (m >= 0 ? owner == m : owner != -m - 1) return key;
    }
  }
  void WriteTokens(const std::string& key, int apps) {
    std::vector<std::string> args{"hset", key};
    for (int a = 0; a < apps; ++a) {
      args.push_back(App(a));
      args.push_back(Token(a));
    }
    RedisCli(cluster_.masters()[0], cluster_.password(), args, {"-c"});
  }
  std::string Section(const std::string& key, bool non_block) const {
    std::string hosts;
    for (const auto& m : cluster_.masters()) hosts += (hosts.empty() ? "" : ",") + m;
    return "  Host: \"" + hosts + "\"\n  Type: cluster\n  Pass: \"" + cluster_.password() +
           "\"\n  Key: " + key + "\n  NonBlock: " + (non_block ? "true" : "false") + "\n";
  }

  OwnRedisCluster cluster_;
};

// The first seed is frozen before the process starts: the start's PING (NonBlock off) or
// else the first read of the slot map meets it first and passes over it within a share of
// its time, and every lookup of an app not yet cached succeeds within the lookup limit.
TEST_F(RedisClusterFaultTest, FirstSeedFrozen) {
  const std::string key = HashServedBy(-1);  // not by the frozen seed: its slots wait for it
  constexpr int kApps = 10;
  struct Case {
    const char* name;
    bool non_block;
  };
  const Case cases[] = {{"checked at start", false}, {"not checked at start", true}};
  WriteTokens(key, kApps * std::size(cases));
  Freeze freeze(cluster_.Pid(cluster_.masters()[0]));
  ASSERT_TRUE(freeze.frozen());
  int app = 0;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    QuarnelProcess p(dir_, Config(Section(key, tc.non_block)));
    if (!p.ready()) {
      ADD_FAILURE() << "no start: " << p.child().Stderr();
      continue;
    }
    Clock::duration first{}, longest{};
    int failed = 0;
    for (int n = 0; n < kApps; ++n, ++app) {
      auto [status, took] = CallAs(p, app);
      EXPECT_TRUE(status.ok()) << App(app) << ": " << status.error_message();
      EXPECT_LT(took, kLookupLimit + 300ms) << App(app);
      if (!status.ok()) ++failed;
      if (n == 0) first = took;
      longest = std::max(longest, took);
    }
    std::printf(
        "first seed frozen, %s: %d of %d uncached lookups failed; the first took %.0f ms, the "
        "longest %.0f ms\n",
        tc.name, failed, kApps, Millis(first), Millis(longest));
  }
}

// The master serving the tokens is killed; once its replica has taken over, as the other
// masters see it, the first lookup (whose pooled connection and slot map both name the dead
// master) re-reads the map and succeeds within its limit, and so do the ones after it.
TEST_F(RedisClusterFaultTest, MasterKilledReplicaPromoted) {
  const std::string key = HashServedBy(1);
  const std::string& master = cluster_.masters()[1];
  const std::string& replica = cluster_.replicas()[1];
  constexpr int kApps = 20;
  WriteTokens(key, kApps);
  // Replication is asynchronous: the tokens must have reached the replica before its master
  // dies, or the replica takes over without them. (WAIT would not tell: it counts only the
  // writes of the connection that sends it, and redis-cli opens one per command.)
  auto offset = [&](const std::string& node, const std::string& field) {
    return InfoNumber(node, cluster_.password(), "replication", field + ":");
  };
  const long long written = offset(master, "master_repl_offset");
  ASSERT_GT(written, 0);
  ASSERT_TRUE(Eventually([&] { return offset(replica, "slave_repl_offset") >= written; }, 10s))
      << "the replica did not receive the tokens";
  QuarnelProcess p(dir_, Config(Section(key, true)));
  ASSERT_TRUE(p.ready()) << p.child().Stderr();
  ASSERT_TRUE(CallAs(p, 0).first.ok()) << p.child().Stderr();

  ASSERT_EQ(kill(cluster_.Pid(master), SIGKILL), 0);
  const auto killed = Clock::now();
  // Promoted, and known as the key's owner to every master that answers the map: each
  // redirects a question about the key to it. (The replica is named in a map from the start,
  // as a replica: finding its address there says nothing of whether it took over.)
  auto promoted = [&] {
    if (!Cli(replica, {"role"}).starts_with("master")) return false;
    for (const std::string& other : cluster_.masters()) {
      if (other == master) continue;
      if (!Cli(other, {"exists", key}).ends_with(" " + replica)) return false;
    }
    return true;
  };
  ASSERT_TRUE(Eventually(promoted, 30s)) << "the replica did not take over";
  const auto took_over = Clock::now();

  Clock::duration first{};
  int failed = 0;
  for (int a = 1; a < kApps; ++a) {
    auto [status, took] = CallAs(p, a);
    if (a == 1) first = took;
    if (!status.ok()) ++failed;
    EXPECT_TRUE(status.ok()) << App(a) << ": " << status.error_message();
    EXPECT_LT(took, kLookupLimit + 300ms) << App(a);
  }
  std::printf(
      "master killed: replica promoted %.1f s later; the first lookup after it took %.0f ms, "
      "%d of %d lookups failed after the promotion\n",
      std::chrono::duration<double>(took_over - killed).count(), Millis(first), failed, kApps - 1);
}

// Established TCP connections to `port` on 127.0.0.1, from /proc/net/tcp.
int ConnectionsTo(int port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  int n = 0;
  char remote_port[8];
  std::snprintf(remote_port, sizeof remote_port, ":%04X", port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "01" && remote.ends_with(remote_port)) ++n;
  }
  return n;
}

// A Redis that stalls for 0.7 s while the start's PING (NonBlock off, PingTimeout 2 s) waits
// for its answer to AUTH: PingTimeout bounds the connect, the AUTH and the PING together,
// so the start goes on.
TEST_F(RedisFaultTest, RedisStallsDuringTheStartsCheck) {
  OwnRedis redis;
  ASSERT_TRUE(redis.started());
  const int port = std::stoi(redis.addr().substr(redis.addr().rfind(':') + 1));
  Freeze freeze(redis.Pid());
  ASSERT_TRUE(freeze.frozen());
  const int before = ConnectionsTo(port);
  std::thread thaw([&] {
    // From the moment the process has connected (the frozen server's kernel still accepts).
    if (Eventually([&] { return ConnectionsTo(port) > before; }, 30s)) {
      std::this_thread::sleep_for(700ms);
    }
    freeze.Thaw();
  });
  QuarnelProcess p(dir_, Config("  Host: " + redis.addr() + "\n  Pass: \"" + redis.password() +
                                "\"\n  Key: tokens\n  NonBlock: false\n  PingTimeout: 2s\n"));
  thaw.join();
  EXPECT_TRUE(p.ready()) << p.child().Stderr();
}

}  // namespace
}  // namespace quarnel::testing
