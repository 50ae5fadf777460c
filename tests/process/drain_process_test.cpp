// The routine stop through the real binary: SIGTERM lands every UpdateTv report the process
// acknowledged before it ends by that signal; SIGINT still ends the process at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "model/testing.h"
#include "quarnel.grpc.pb.h"
#include "tests/process/scratch_service.h"

namespace quarnel::testing {
namespace {

using namespace std::chrono_literals;

class DrainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = db::testing::TestServer::FromEnvironment();
    if (!server_) GTEST_SKIP() << "needs the test database server";
    // Info lines on standard output (the drain's lines among them); no per-call lines.
    service_ = std::make_unique<ScratchService>(
        *server_,
        "Name: drain\nListenOn: 127.0.0.1:{port}\nLog:\n  Level: info\n"
        "Middlewares:\n  Stat: false\n");
    process_ = &service_->process();
    ASSERT_TRUE(process_->ready()) << process_->child().Stderr();
  }

  std::string Table() const { return service_->Table("tvs"); }

  std::optional<db::testing::TestServer> server_;
  std::unique_ptr<ScratchService> service_;
  QuarnelProcess* process_ = nullptr;  // the service's
};

// What one flooding client saw: the reports acknowledged, and how the refused calls were
// answered.
struct Flood {
  std::vector<std::string> acked_urls;
  int acked_failures = 0;  // acknowledged failure reports about row 1
  std::vector<grpc::StatusCode> refused;
};

// Sends reports until the server refuses connections (UNAVAILABLE): new URLs, and every
// fourth a failure about row 1.
void RunFlood(const std::shared_ptr<grpc::Channel>& channel, int client, std::atomic<int>& acked,
              Flood& flood) {
  auto stub = pb::QuarnelCenter::NewStub(channel);
  for (int i = 0;; ++i) {
    pb::UpdateTvReq req;
    const bool failure = i % 4 == 3;
    if (failure) {
      req.set_id(1);
      req.set_fail(true);
    } else {
      req.set_name("drain");
      req.set_url("http://drain/" + std::to_string(client) + "/" + std::to_string(i));
    }
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + 10s);
    pb::UpdateTvReplay reply;
    grpc::Status status = stub->UpdateTv(&ctx, req, &reply);
    if (!status.ok()) {
      flood.refused.push_back(status.error_code());
      if (status.error_code() == grpc::StatusCode::UNAVAILABLE || flood.refused.size() > 100) {
        return;
      }
      continue;
    }
    if (failure) {
      ++flood.acked_failures;
    } else {
      flood.acked_urls.push_back(req.url());
    }
    ++acked;
  }
}

TEST_F(DrainTest, SigtermLandsEveryAcknowledgedReportThenEndsBySigterm) {
  constexpr int kClients = 8;
  constexpr int kAckedBeforeSignal = 400;
  ASSERT_TRUE(server_
                  ->Run("INSERT INTO tvs (id, name, url, address) VALUES "
                        "(1, 'one', 'http://one', '')",
                        service_->dbname())
                  .ok());
  auto lock = std::make_unique<TableLock>(*server_, Table());
  ASSERT_TRUE(lock->locked());

  // While the table is locked every report is answered and its work queues.
  std::atomic<int> acked{0};
  std::vector<Flood> floods(kClients);
  std::vector<std::thread> clients;
  auto channel = process_->Channel();
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] { RunFlood(channel, c, acked, floods[c]); });
  }
  EXPECT_TRUE(Eventually([&] { return acked.load() >= kAckedBeforeSignal; }, 60s));
  ASSERT_EQ(kill(process_->child().pid(), SIGTERM), 0);

  // The drain has begun while nothing could be stored; now let the work land.
  EXPECT_TRUE(process_->child().WaitForOutput("Stopping rpc server at", 20s));
  lock.reset();
  for (auto& t : clients) t.join();
  ASSERT_TRUE(process_->child().Wait(60s).has_value());
  EXPECT_EQ(process_->child().TermSignal(), SIGTERM);

  std::vector<std::string> acked_urls;
  int acked_failures = 0;
  for (const Flood& f : floods) {
    // Calls that reach the server once it stopped taking calls are refused, never run:
    // CANCELLED for a call in transit on an open connection, then UNAVAILABLE, as the
    // server no longer listens.
    ASSERT_FALSE(f.refused.empty());
    EXPECT_EQ(f.refused.back(), grpc::StatusCode::UNAVAILABLE);
    for (grpc::StatusCode code : f.refused) {
      EXPECT_TRUE(code == grpc::StatusCode::CANCELLED || code == grpc::StatusCode::UNAVAILABLE)
          << code;
    }
    acked_urls.insert(acked_urls.end(), f.acked_urls.begin(), f.acked_urls.end());
    acked_failures += f.acked_failures;
  }
  auto stored = SelectRows(*server_, "SELECT url FROM " + Table() + " WHERE name = 'drain'");
  std::set<std::string> stored_urls(stored.begin(), stored.end());
  size_t lost = 0;
  for (const std::string& url : acked_urls) lost += stored_urls.count(url) == 0 ? 1 : 0;
  EXPECT_EQ(lost, 0u) << "of " << acked_urls.size() << " acknowledged new URLs";
  EXPECT_EQ(SelectRows(*server_, "SELECT fail_count FROM " + Table() + " WHERE id = 1"),
            std::vector<std::string>{std::to_string(acked_failures)});

  // The drain ended within its bound; its end line tells how long it took.
  const std::string out = process_->child().Stdout();
  size_t stopped = out.find("Stopped rpc server at " + process_->address() + " in ");
  ASSERT_NE(stopped, std::string::npos) << out.substr(out.find("Stopping rpc server"));
  std::cout << acked.load() << " reports acknowledged (" << acked_urls.size() << " new URLs, "
            << acked_failures
            << " failures): " << out.substr(stopped, out.find('"', stopped) - stopped) << "\n";
}

// Ctrl+C keeps its immediate end: no drain, killed by SIGINT.
TEST_F(DrainTest, SigintEndsAtOnceWithoutDraining) {
  ASSERT_EQ(kill(process_->child().pid(), SIGINT), 0);
  ASSERT_TRUE(process_->child().Wait(30s).has_value());
  EXPECT_EQ(process_->child().TermSignal(), SIGINT);
  EXPECT_EQ(process_->child().Stdout().find("Stopping rpc server"), std::string::npos);
}

}  // namespace
}  // namespace quarnel::testing
