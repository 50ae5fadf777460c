// etcd frozen (SIGSTOP) under the real binary registered in an etcd of the test's own: for
// longer than the entry's lease while calls run, the process serves every call, notices the
// lost lease and registers again under a new lease once etcd runs again, and holds no more
// threads or descriptors afterwards; frozen before the binary starts, the start fails within
// the etcd client's dial timeout. A frozen etcd differs from a stopped one: its port still
// accepts connections, so every request waits for its deadline instead of failing at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <optional>
#include <thread>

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
  Freeze freeze(etcd_->Pid());
  ASSERT_TRUE(freeze.frozen());
  TempDir work;
  std::string config = Config();
  config.replace(config.find("{port}"), 6, std::to_string(FreePort()));
  const std::string path = work.Write("quarnel.yaml", config);
  ChildProcess child({BinaryPath("quarnel/quarnel"), "-f", path}, work.path());
  // The banner comes just before the registration, the error line right after it fails
  // (the stack dump of the abnormal end, slow in sanitizer builds, follows).
  ASSERT_TRUE(child.WaitForOutput("Starting rpc server at", 30s)) << child.Stderr();
  const auto registering = Clock::now();
  // The connection is accepted but never answered: the version check runs into the dial
  // timeout and the start fails with that error, as an error line and the abnormal end.
  EXPECT_TRUE(child.WaitForOutput(R"("content":"Deadline Exceeded","level":"error")", 30s))
      << child.Stderr();
  const auto took = Clock::now() - registering;
  std::optional<int> status = child.Wait(30s);
  ASSERT_TRUE(status.has_value()) << "still running";
  EXPECT_EQ(*status, 2) << child.Stderr();
  EXPECT_NE(child.Stderr().find("panic: Deadline Exceeded"), std::string::npos) << child.Stderr();
  EXPECT_GE(took, kDialTimeout - 500ms);
  EXPECT_LT(took, kDialTimeout + 2s);
  freeze.Thaw();
  EXPECT_TRUE(Entries().empty());
  std::printf("start against a frozen etcd failed %.1f s after the banner\n", Seconds(took));
}

}  // namespace
}  // namespace quarnel::testing
