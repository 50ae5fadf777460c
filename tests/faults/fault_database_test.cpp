// The database failing under load, through the real binary on a MariaDB of the test's own:
// restarted while SearchTv, Auth and UpdateTv calls run, and frozen (SIGSTOP) for longer
// than the call limit. The process keeps serving as it does without a database, recovers
// by itself, leaks no connection or thread, and loses no report acknowledged while the
// database could take it.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <mutex>
#include <set>

#include "tests/faults/fault_testing.h"
#include "tests/process/logic_service.h"

namespace quarnel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The three methods from three workers each; reports carry new URLs that name the phase
// in which they were sent, and the acknowledged ones are kept per phase.
class MixedLoad {
 public:
  static constexpr int kPhases = 3;  // 0 before the fault, 1 during it, 2 after it

  explicit MixedLoad(QuarnelService& service)
      : load_(9, [this, &service](int worker, int n) { return Call(service, worker, n); }) {}

  void SetPhase(int phase) { phase_.store(phase); }
  void Stop() { load_.Stop(); }
  StatusCounts Take() { return load_.Take(); }
  std::vector<std::string> Acked(int phase) const { return acked_[phase].All(); }

 private:
  grpc::Status Call(QuarnelService& service, int worker, int n) {
    switch (worker % 3) {
      case 0: {
        pb::SearchTvReplay reply;
        return service.SearchTv("CCTV", &reply);
      }
      case 1: {
        bool enable = false;
        return service.Auth("known", &enable);
      }
      default: {
        const int phase = phase_.load();
        pb::UpdateTvReq req;
        req.set_name("fault");
        req.set_url(fmt::format("http://fault/{}/{}/{}", phase, worker, n));
        grpc::Status status = service.UpdateTv(req);
        if (status.ok()) acked_[phase].Add(req.url());
        return status;
      }
    }
  }

  std::atomic<int> phase_{0};
  TextLog acked_[kPhases];
  CallLoad load_;  // last: its workers use the members above
};

// How many of `urls` have a row in the service's table.
size_t Landed(QuarnelService& service, const std::vector<std::string>& urls) {
  auto rows = service.Select("SELECT url FROM {db}.tvs WHERE name = 'fault'");
  std::set<std::string> stored(rows.begin(), rows.end());
  size_t landed = 0;
  for (const std::string& url : urls) landed += stored.count(url);
  return landed;
}

// Connections the server holds for the service's database (the test's own have none).
int ServerConnections(const db::testing::TestServer& server, const std::string& dbname) {
  auto rows = SelectRows(
      server, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE db = '" + dbname + "'");
  return rows.empty() ? -1 : std::stoi(rows[0]);
}

class DatabaseFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!db::testing::TestServer::FromEnvironment()) GTEST_SKIP() << "needs the test environment";
    own_.emplace();
    ASSERT_TRUE(own_->server()) << "cannot start a database server of the test's own";
    service_.emplace(*own_->server(), "parseTime=true");
    ASSERT_TRUE(service_->ready()) << service_->Stderr();
    service_->Run(
        "INSERT INTO tvs (id, name, url) VALUES (1, 'CCTV-1', 'http://one');"
        "INSERT INTO auth (mac, enable) VALUES ('known', 1)");
    ASSERT_TRUE(Serving());
    idle_ = UseOf(service_->pid());
  }

  // Both reads answer from the table, as before any fault.
  bool Serving() {
    pb::SearchTvReplay found;
    bool enable = false;
    return service_->SearchTv("CCTV", &found).ok() && found.tv_size() == 1 &&
           service_->Auth("known", &enable).ok() && enable;
  }

  // After the load: every report acknowledged outside the fault stored, then no connection
  // beyond the two handles' idle ones and the threads of a busy moment gone again. The
  // reports are waited for first: those acknowledged during a fault queue up and land at the
  // database's commit rate, holding their connections meanwhile (tens of seconds on a slow
  // machine), which is not a leak.
  void ExpectNothingLeakedOrLost(MixedLoad& load) {
    for (int phase : {0, 2}) {
      std::vector<std::string> acked = load.Acked(phase);
      EXPECT_FALSE(acked.empty());
      EXPECT_TRUE(Eventually([&] { return Landed(*service_, acked) == acked.size(); }, 60s))
          << "phase " << phase << ": " << Landed(*service_, acked) << " of " << acked.size();
    }
    const std::string& db = service_->dbname();
    EXPECT_TRUE(Eventually([&] { return ServerConnections(*own_->server(), db) <= 4; }, 30s))
        << ServerConnections(*own_->server(), db) << " connections";
    EXPECT_TRUE(
        Eventually([&] { return UseOf(service_->pid()).threads <= idle_.threads + 2; }, 30s))
        << "idle: " << idle_.Text() << "; now: " << UseOf(service_->pid()).Text();
  }

  std::optional<db::testing::OwnServer> own_;
  std::optional<QuarnelService> service_;
  ProcessUse idle_;
};

TEST_F(DatabaseFaultTest, RestartUnderLoad) {
  MixedLoad load(*service_);
  std::this_thread::sleep_for(2s);
  StatusCounts before = load.Take();
  EXPECT_EQ(before.size(), 1u) << Text(before);

  // The reports acknowledged so far land before the server goes down (under load their work
  // may still be queued; queued work fails with the server, like the reports sent during
  // the outage): the restart must not take any of them back.
  load.SetPhase(1);
  std::vector<std::string> acked_before = load.Acked(0);
  ASSERT_TRUE(
      Eventually([&] { return Landed(*service_, acked_before) == acked_before.size(); }, 60s));
  own_->Stop();
  load.Take();
  std::this_thread::sleep_for(2s);
  // Down: SearchTv answers empty, Auth the store's error, reports are acknowledged.
  pb::SearchTvReplay down;
  grpc::Status search = service_->SearchTv("CCTV", &down);
  EXPECT_TRUE(search.ok()) << search.error_message();
  EXPECT_EQ(down.tv_size(), 0);
  bool enable = true;
  EXPECT_EQ(service_->Auth("known", &enable).error_code(), grpc::UNKNOWN);
  StatusCounts during = load.Take();
  EXPECT_GT(during[grpc::OK], 0) << Text(during);
  EXPECT_GT(during[grpc::UNKNOWN], 0) << Text(during);
  EXPECT_EQ(during.size(), 2u) << Text(during);

  own_->Restart();
  const auto back = Clock::now();
  load.SetPhase(2);
  EXPECT_TRUE(Eventually([&] { return Serving(); }, 10s));
  const auto recovery = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - back);
  load.Take();
  std::this_thread::sleep_for(2s);
  StatusCounts after = load.Take();
  EXPECT_EQ(after.size(), 1u) << Text(after);
  load.Stop();
  EXPECT_EQ(kill(service_->pid(), 0), 0) << "the process ended";

  ExpectNothingLeakedOrLost(load);
  std::vector<std::string> during_acked = load.Acked(1);
  std::cout << "serving again " << recovery.count() << " ms after the restart; reports sent "
            << "during the outage: " << Landed(*service_, during_acked) << " of "
            << during_acked.size() << " stored\n";
}

TEST_F(DatabaseFaultTest, FrozenLongerThanTheCallLimit) {
  constexpr auto kFreeze = 6s;  // three call limits
  constexpr auto kLimit = 2s;   // the default Timeout
  const int db_pid = own_->Pid();
  ASSERT_GT(db_pid, 0);
  MixedLoad load(*service_);
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(load.Take().size(), 1u);

  load.SetPhase(1);
  Freeze freeze(db_pid);
  ASSERT_TRUE(freeze.frozen());
  const auto frozen = Clock::now();
  // A burst on top of the load: reads that all wait for the database.
  std::vector<std::thread> burst;
  std::atomic<int> late{0}, unexpected{0}, refused{0};
  std::mutex seen_mu;
  std::set<std::string> seen;  // the unexpected answers, for the failure message
  for (int i = 0; i < 200; ++i) {
    burst.emplace_back([&, i] {
      const auto start = Clock::now();
      grpc::Status status;
      if (i % 2 == 0) {
        pb::SearchTvReplay reply;
        status = service_->SearchTv("CCTV", &reply);
      } else {
        bool enable = false;
        status = service_->Auth("known", &enable);
      }
      // Each read ends at its deadline, or at once when the breaker, having seen the
      // deadlines before it, turns it away.
      if (status.error_code() == grpc::UNAVAILABLE &&
          status.error_message() == "circuit breaker is open") {
        ++refused;
      } else if (status.error_code() != grpc::DEADLINE_EXCEEDED ||
                 status.error_message() != "context deadline exceeded") {
        ++unexpected;
        std::lock_guard<std::mutex> lock(seen_mu);
        seen.insert(fmt::format("{} \"{}\"", static_cast<int>(status.error_code()),
                                status.error_message()));
      }
      if (Clock::now() - start > kLimit + 1500ms) ++late;
    });
  }
  ProcessUse peak = UseOf(service_->pid());
  while (Clock::now() - frozen < kFreeze) {
    peak.Raise(UseOf(service_->pid()));
    std::this_thread::sleep_for(100ms);
  }
  for (std::thread& t : burst) t.join();
  EXPECT_EQ(unexpected.load(), 0) << fmt::format("{}", fmt::join(seen, ", "));
  EXPECT_EQ(late.load(), 0);
  EXPECT_LT(refused.load(), 200);
  StatusCounts during = load.Take();
  // Reads end at the limit (or are refused by the breaker); reports are acknowledged and
  // wait for the database.
  EXPECT_GT(during[grpc::DEADLINE_EXCEEDED], 0) << Text(during);
  EXPECT_GT(during[grpc::OK], 0) << Text(during);
  during.erase(grpc::UNAVAILABLE);
  EXPECT_EQ(during.size(), 2u) << Text(during);
  // The work waiting for the database holds at most the store's thread bound (256) and a
  // connection each; memory stays within a few megabytes.
  EXPECT_LE(peak.threads, idle_.threads + 256 + 16) << peak.Text();
  EXPECT_LE(peak.fds, idle_.fds + 2 * 256 + 64) << peak.Text();
  EXPECT_LE(peak.rss_kb, idle_.rss_kb + MemoryAllowanceKb(64 * 1024)) << peak.Text();

  ASSERT_TRUE(freeze.Thaw());
  const auto thawed = Clock::now();
  load.SetPhase(2);
  EXPECT_TRUE(Eventually([&] { return Serving(); }, 15s));
  const auto recovery =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - thawed);
  // The freeze's failed calls stay in the breaker's window for a while: until enough calls
  // have succeeded since, it may still turn a share away (14), more so on a slow machine.
  // Within seconds every call answers OK again.
  StatusCounts after;
  EXPECT_TRUE(Eventually(
      [&] {
        load.Take();
        std::this_thread::sleep_for(2s);
        after = load.Take();
        return after.size() == 1 && after.count(grpc::OK) == 1;
      },
      20s))
      << Text(after);
  const auto clean = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - thawed);
  load.Stop();

  ExpectNothingLeakedOrLost(load);
  // Reports acknowledged while frozen waited for the database and landed too.
  std::vector<std::string> during_acked = load.Acked(1);
  EXPECT_TRUE(Eventually([&] { return Landed(*service_, during_acked) == during_acked.size(); }))
      << Landed(*service_, during_acked) << " of " << during_acked.size();
  std::cout << "refused by the breaker while frozen " << refused.load() << " of 200; idle "
            << idle_.Text() << "; peak while frozen " << peak.Text() << "; serving again "
            << recovery.count() << " ms after SIGCONT, only OK for 2 s by " << clean.count()
            << " ms\n";
}

}  // namespace
}  // namespace quarnel::testing
