// etcd frozen (SIGSTOP) under the real binary registered in an etcd of the test's own: for
// longer than the entry's lease while calls run, the process serves every call, notices the
// lost lease and registers again under a new lease once etcd runs again, and holds no more
// threads or descriptors afterwards; frozen before the binary starts, the start fails within
// the etcd client's dial timeout, or at once when another endpoint refuses. In a
// three-member cluster, the member in use frozen costs the entry nothing, and a watch on it
// moves to another member. A frozen etcd differs from a stopped one: its port still
// accepts connections, so every request waits for its deadline instead of failing at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/etcd/client.h"
#include "quarnel.grpc.pb.h"
#include "tests/faults/fault_testing.h"
#include "tests/process/quarnel_process.h"
#include "tests/process/registration_testing.h"

namespace quarnel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kLeaseTtl = 10s;    // the entry's lease
constexpr auto kDialTimeout = 5s;  // the etcd client's bound on every request
constexpr auto kRetry = 1s;        // between two attempts to register again

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class EtcdFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = db::testing::TestServer::FromEnvironment();
    if (!server_) GTEST_SKIP() << "needs the test environment";
    db_.emplace(*server_);
    etcd_.emplace();
    ASSERT_TRUE(etcd_->started()) << "cannot start an etcd of the test's own";
    addr_ = etcd_->Var("QUARNEL_ETCD_ADDR");
    key_ = UniqueEtcdPrefix("/");
  }

  std::string Config() const {
    return RegistrationConfig(*server_, db_->name(), {.hosts = addr_, .key = key_});
  }

  // The entries under the test's prefix; empty when etcdctl failed.
  std::vector<EtcdEntry> Entries() const {
    return EtcdGetPrefix(addr_, key_ + "/").value_or(std::vector<EtcdEntry>{});
  }

  std::optional<db::testing::TestServer> server_;
  std::optional<db::testing::ScratchDatabase> db_;
  std::optional<OwnEtcd> etcd_;
  std::string addr_, key_;
};

TEST_F(EtcdFaultTest, FrozenLongerThanTheLease) {
  TempDir dir;
  QuarnelProcess p(dir, Config());
  ASSERT_TRUE(p.ready()) << p.child().Stderr();
  std::vector<EtcdEntry> first = Entries();
  ASSERT_EQ(first.size(), 1u);
  const EtcdEntry before = first.front();
  const pid_t pid = p.child().pid();

  // Steady calls from four callers, about a hundred a second: paced so that the tests that
  // run beside this one (ctest -j2), some of them timing-sensitive, keep their share of the
  // machine.
  auto stub = pb::QuarnelCenter::NewStub(p.Channel());
  CallLoad load(4, [&](int, int) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + 5s);
    pb::SearchTvReq req;
    pb::SearchTvReplay reply;
    grpc::Status status = stub->SearchTv(&ctx, req, &reply);
    std::this_thread::sleep_for(40ms);
    return status;
  });
  std::this_thread::sleep_for(2s);
  StatusCounts warm = load.Take();
  ASSERT_EQ(warm.size(), 1u) << Text(warm) << "\n" << p.child().Stderr();
  ASSERT_GT(warm[grpc::OK], 0) << Text(warm) << "\n" << p.child().Stderr();
  const ProcessUse loaded = UseOf(pid);

  Freeze freeze(etcd_->Pid());
  ASSERT_TRUE(freeze.frozen());
  const auto frozen = Clock::now();
  // Frozen past the TTL and until the process has seen the lease go: its keep-alive ended,
  // the revoke of the old lease and a first attempt to register again both failed against
  // the frozen etcd (each after the dial timeout).
  auto noticed = [&] {
    const std::string err = p.child().Stderr();
    return Occurrences(err, "etcd publisher revoke: ") > 0 &&
           Occurrences(err, "etcd publisher doRegister: ") > 0;
  };
  ProcessUse peak = loaded;
  while ((Clock::now() - frozen < kLeaseTtl + kRetry || !noticed()) &&
         Clock::now() - frozen < kLeaseTtl + 4 * kDialTimeout) {
    peak.Raise(UseOf(pid));
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(noticed()) << p.child().Stderr();
  const auto freeze_length = Clock::now() - frozen;
  StatusCounts during = load.Take();

  ASSERT_TRUE(freeze.Thaw());
  const auto thawed = Clock::now();
  // Back under a new lease, keyed by that lease's id.
  auto registered_again = [&] {
    for (const EtcdEntry& e : Entries()) {
      if (e.lease != before.lease && e.key == key_ + "/" + std::to_string(e.lease) &&
          e.value == p.address()) {
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(Eventually(registered_again, 30s)) << p.child().Stderr();
  const auto back = Clock::now() - thawed;
  // The old entry went with its lease, which ran out while etcd was frozen: the new one is
  // all that is left.
  EXPECT_TRUE(Eventually([&] { return Entries().size() == 1 && registered_again(); }, 15s))
      << Entries().size() << " entries";
  // Past a third of the TTL, the new lease has been renewed by its keep-alive.
  std::this_thread::sleep_for(4s);
  std::vector<EtcdEntry> now = Entries();
  ASSERT_EQ(now.size(), 1u);
  auto ttl = EtcdLeaseTtl(addr_, now.front().lease);
  ASSERT_TRUE(ttl.has_value());
  EXPECT_EQ(ttl->second, 10);
  EXPECT_GE(ttl->first, 5);
  StatusCounts since = load.Take();
  const ProcessUse after_use = UseOf(pid);
  load.Stop();

  // Calls never depend on etcd: every one was answered, frozen or not.
  EXPECT_EQ(during.size(), 1u) << Text(during);
  EXPECT_GT(during[grpc::OK], 0) << Text(during);
  EXPECT_EQ(since.size(), 1u) << Text(since);
  EXPECT_GT(since[grpc::OK], 0) << Text(since);
  EXPECT_EQ(kill(pid, 0), 0) << "the process ended";
  const std::string err = p.child().Stderr();
  // One lost lease, one failed revoke; the attempts to register again stopped at success.
  EXPECT_EQ(Occurrences(err, "etcd publisher revoke: "), 1u) << err;
  EXPECT_EQ(Occurrences(err, "etcd publisher keepAliveAsync: "), 0u) << err;
  // Waiting requests hold no thread of their own and open no connection: a few more
  // threads at most for the background work that waits for etcd, and no new descriptor.
  EXPECT_LE(peak.threads, loaded.threads + 4)
      << "loaded: " << loaded.Text() << "; peak: " << peak.Text();
  EXPECT_LE(peak.fds, loaded.fds + 2) << "loaded: " << loaded.Text() << "; peak: " << peak.Text();
  EXPECT_LE(after_use.fds, loaded.fds + 2) << after_use.Text();
  EXPECT_TRUE(Eventually([&] { return UseOf(pid).threads <= loaded.threads + 2; }, 30s))
      << "loaded: " << loaded.Text() << "; now: " << UseOf(pid).Text();
  // From SIGCONT, at most a retry interval and a request that timed out as etcd came back.
  EXPECT_LE(back, kRetry + kDialTimeout + 2s);

  std::printf(
      "frozen %.1f s (lease TTL %lld s), %d calls answered meanwhile; entry back %.2f s after "
      "SIGCONT; %zu failed attempts to register again\n"
      "loaded before %s; peak while frozen %s; after %s\n",
      Seconds(freeze_length), static_cast<long long>(kLeaseTtl.count()), during[grpc::OK],
      Seconds(back), Occurrences(err, "etcd publisher doRegister: "), loaded.Text().c_str(),
      peak.Text().c_str(), after_use.Text().c_str());
}

TEST_F(EtcdFaultTest, FrozenAtStart) {
  struct Case {
    const char* name;
    bool refusing_first;  // a port nothing listens on, listed before the frozen etcd
    const char* error;    // the start's error line
    const char* panic;    // the abnormal end's text
    Clock::duration at_least, below;
  };
  // The connection is accepted but never answered: the version check runs into the dial
  // timeout. Beside an endpoint that refuses, the refusal is the first answer and fails the
  // start at once; the frozen endpoint is not waited for.
  const Case cases[] = {
      {"frozen", false, R"("content":"Deadline Exceeded","level":"error")",
       "panic: Deadline Exceeded", kDialTimeout - 500ms, kDialTimeout + 2s},
      {"refusing and frozen", true, "Connection refused",
       "panic: failed to connect to all addresses", 0s, 2s},
  };
  Freeze freeze(etcd_->Pid());
  ASSERT_TRUE(freeze.frozen());
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir work;
    const std::string refusing = "127.0.0.1:" + std::to_string(FreePort());
    std::string config = RegistrationConfig(
        *server_, db_->name(),
        {.hosts = tc.refusing_first ? refusing + ", " + addr_ : addr_, .key = key_});
    config.replace(config.find("{port}"), 6, std::to_string(FreePort()));
    const std::string path = work.Write("quarnel.yaml", config);
    ChildProcess child({BinaryPath("quarnel/quarnel"), "-f", path}, work.path());
    // The banner comes just before the registration, the error line right after it fails
    // (the stack dump of the abnormal end, slow in sanitizer builds, follows).
    ASSERT_TRUE(child.WaitForOutput("Starting rpc server at", 30s)) << child.Stderr();
    const auto registering = Clock::now();
    EXPECT_TRUE(child.WaitForOutput(tc.error, 30s)) << child.Stderr();
    const auto took = Clock::now() - registering;
    std::optional<int> status = child.Wait(30s);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(*status, 2) << child.Stderr();
    EXPECT_NE(child.Stderr().find(tc.panic), std::string::npos) << child.Stderr();
    EXPECT_GE(took, tc.at_least);
    EXPECT_LT(took, tc.below);
    std::printf("start against %s etcd failed %.1f s after the banner\n", tc.name, Seconds(took));
  }
  freeze.Thaw();
  EXPECT_TRUE(Entries().empty());
}

// A three-member cluster, the member the process holds frozen for two lease TTLs: the
// keep-alive notices the silence and moves to another member before the lease lapses, so
// the entry stays under the same lease, renewed through the other members.
class EtcdClusterFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = db::testing::TestServer::FromEnvironment();
    if (!server_) GTEST_SKIP() << "needs the test environment";
    db_.emplace(*server_);
    cluster_.emplace("cluster");
    ASSERT_TRUE(cluster_->started()) << "cannot start an etcd cluster of the test's own";
    members_ = cluster_->Var("QUARNEL_ETCD_CLUSTER");
    key_ = UniqueEtcdPrefix("/");
  }

  std::optional<db::testing::TestServer> server_;
  std::optional<db::testing::ScratchDatabase> db_;
  std::optional<OwnEtcd> cluster_;
  std::string members_, key_;
};

TEST_F(EtcdClusterFaultTest, MemberInUseFrozen) {
  TempDir dir;
  // The process registers through the first member it is given and its keep-alive stays
  // there while that member answers: member 1 is the one in use.
  QuarnelProcess p(dir,
                   RegistrationConfig(*server_, db_->name(), {.hosts = members_, .key = key_}));
  ASSERT_TRUE(p.ready()) << p.child().Stderr();
  const std::string others = members_.substr(members_.find(',') + 1);
  auto first = EtcdGetPrefix(others, key_ + "/");
  ASSERT_TRUE(first.has_value() && first->size() == 1u);
  const EtcdEntry before = first->front();

  Freeze freeze(cluster_->Pid(1));
  ASSERT_TRUE(freeze.frozen());
  const auto frozen = Clock::now();
  constexpr auto kWatched = 2 * kLeaseTtl;
  // The entry as the two other members see it, read again and again. A read that fails
  // (while the others elect a leader, when member 1 led) tells nothing either way.
  // A gap runs from the first read that misses the entry to the next read that finds it.
  Clock::duration absent{}, longest_gap{};
  constexpr Clock::time_point kNone{};
  Clock::time_point missing_since = kNone, first_absent = kNone, last_absent = kNone;
  int reads = 0;
  auto close_gap = [&](Clock::time_point at) {
    if (missing_since == kNone) return;
    absent += at - missing_since;
    longest_gap = std::max(longest_gap, at - missing_since);
    last_absent = at;
    missing_since = kNone;
  };
  while (Clock::now() - frozen < kWatched) {
    const auto asked = Clock::now();
    auto entries = EtcdGetPrefix(others, key_ + "/");
    if (!entries) continue;
    ++reads;
    const bool present = entries->size() == 1 && entries->front().key == before.key &&
                         entries->front().value == p.address();
    if (present) {
      close_gap(asked);
    } else if (missing_since == kNone) {
      missing_since = asked;
      if (first_absent == kNone) first_absent = asked;
    }
    std::this_thread::sleep_for(100ms);
  }
  close_gap(Clock::now());
  // Two TTLs on, the lease is the one granted before the freeze: renewed all along, and not
  // through member 1.
  auto now = EtcdGetPrefix(others, key_ + "/");
  auto ttl = EtcdLeaseTtl(others, before.lease);
  ASSERT_TRUE(freeze.Thaw());
  const bool kept = now && now->size() == 1 && now->front().lease == before.lease;
  std::printf("member in use frozen %.0f s, %d reads through the other members: ",
              Seconds(kWatched), reads);
  if (first_absent == kNone) {
    std::printf("entry never absent");
  } else {
    std::printf("entry absent %.1f s in all, from %.1f s after the freeze, longest gap %.1f s",
                Seconds(absent), Seconds(first_absent - frozen), Seconds(longest_gap));
  }
  std::printf("; lease %s\n", kept ? "kept, renewed through another member" : "lost");

  EXPECT_TRUE(kept);
  ASSERT_TRUE(ttl.has_value());
  EXPECT_GT(ttl->first, 0);
  EXPECT_EQ(ttl->second, kLeaseTtl.count());
  EXPECT_GT(reads, 10);
  // Every read from 2 s after the freeze on found the entry.
  if (last_absent != kNone) {
    EXPECT_LE(last_absent - frozen, 2s) << "absent " << Seconds(absent) << " s in all";
  }
  const std::string err = p.child().Stderr();
  EXPECT_EQ(Occurrences(err, "etcd publisher"), 0u) << err;
}

// A watch on the member that then freezes: its connection stays open and silent, and only
// the channel's HTTP/2 pings find it dead; the watch then goes on through another member
// and misses nothing.
TEST_F(EtcdClusterFaultTest, WatchOnAFrozenMemberMovesOn) {
  std::vector<std::string> members;
  std::istringstream list(members_);
  for (std::string m; std::getline(list, m, ',');) members.push_back(m);
  ASSERT_EQ(members.size(), 3u);
  std::unique_ptr<etcd::Client> watching, writing;
  ASSERT_TRUE(etcd::Client::New({.endpoints = members}, &watching).ok());
  ASSERT_TRUE(etcd::Client::New({.endpoints = {members[1], members[2]}}, &writing).ok());
  std::vector<etcd::KeyValue> kvs;
  int64_t revision = 0;
  ASSERT_TRUE(watching->GetPrefix(key_ + "/", &kvs, &revision).ok());
  std::mutex mu;
  std::vector<std::string> seen;  // guarded by mu
  // The stream opens on the first member, the one that answered the read.
  auto watcher = watching->WatchPrefix(key_ + "/", revision + 1, [&](const auto& events) {
    std::lock_guard lock(mu);
    for (const etcd::WatchEvent& e : events) seen.push_back(e.kv.key);
  });
  ASSERT_TRUE(writing->Put(key_ + "/before", "1").ok());
  ASSERT_TRUE(Eventually(
      [&] {
        std::lock_guard lock(mu);
        return seen.size() == 1;
      },
      5s));

  Freeze freeze(cluster_->Pid(1));
  ASSERT_TRUE(freeze.frozen());
  const auto frozen = Clock::now();
  // The others may first elect a leader, when member 1 led.
  ASSERT_TRUE(Eventually([&] { return writing->Put(key_ + "/after", "2").ok(); }, 10s));
  // Pings every 10 s, each answered within 3 s or the connection is closed.
  const bool moved = Eventually(
      [&] {
        std::lock_guard lock(mu);
        return seen.size() == 2;
      },
      25s);
  const auto took = Clock::now() - frozen;
  EXPECT_TRUE(moved) << "the watch stayed on the frozen member";
  std::lock_guard lock(mu);
  EXPECT_EQ(seen, (std::vector<std::string>{key_ + "/before", key_ + "/after"}));
  std::printf("watch on the frozen member: %s %.1f s after the freeze\n",
              moved ? "the event came through another member" : "no event", Seconds(took));
}

}  // namespace
}  // namespace quarnel::testing
