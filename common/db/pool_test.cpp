// The pool under bursts and faults: connections opened without a cap, at most two (or the
// handle's own bound) kept,
// dead connections replaced, a server that goes away and comes back.
#include "common/db/pool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <barrier>
#include <set>
#include <thread>

#include "common/db/handle.h"
#include "common/db/testing.h"

namespace quarnel::db {
namespace {

using frame::Error;
using testing::DatabaseTest;

// Runs `n` reads at the same time; returns the server connection id each one used.
std::set<std::string> Burst(Handle& db, int n) {
  std::barrier start(n);
  std::mutex mu;
  std::set<std::string> ids;
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      std::string id;
      Error err = db.Query("SELECT CONNECTION_ID(), SLEEP(0.3)", {},
                           [&](const Row& row) { return Scan(row, 0, id); });
      EXPECT_TRUE(err.ok()) << err.text();
      std::lock_guard lock(mu);
      ids.insert(id);
    });
  }
  for (std::thread& t : threads) t.join();
  return ids;
}

class PoolTest : public DatabaseTest {};

TEST_F(PoolTest, BurstOpensWithoutCapAndKeepsTheIdleBound) {
  for (size_t max_idle : {kMaxIdle, size_t{0}, size_t{8}}) {
    SCOPED_TRACE(max_idle);
    OpenOptions options;
    options.max_idle = max_idle;
    auto db = OpenHandle("", options);
    ASSERT_TRUE(db);
    EXPECT_EQ(Burst(*db, 8).size(), 8u);
    PoolStats stats = db->Stats();
    EXPECT_EQ(stats.open, static_cast<int>(max_idle));
    EXPECT_EQ(stats.idle, static_cast<int>(max_idle));
  }
}

TEST_F(PoolTest, DeadPooledConnectionsAreReplaced) {
  // With the liveness probe the dead connections are dropped before use; without it the
  // read and the transaction start meet them and try again.
  for (const char* params : {"", "checkConnLiveness=false"}) {
    SCOPED_TRACE(params);
    auto db = OpenHandle(params);
    ASSERT_TRUE(db);
    Burst(*db, 2);
    ASSERT_EQ(db->Stats().idle, 2);
    ASSERT_TRUE(KillConnections(*server_, db_->name()).ok());
    std::string one;
    Error err = db->Query("SELECT 1", {}, [&](const Row& row) { return Scan(row, 0, one); });
    EXPECT_TRUE(err.ok()) << err.text();
    EXPECT_EQ(one, "1");
    ASSERT_TRUE(KillConnections(*server_, db_->name()).ok());
    auto w = db->Exec("INSERT INTO tvs (name) VALUES (?)", {"after kill"});
    EXPECT_TRUE(w.ok()) << w.error().text();
    EXPECT_LE(db->Stats().open, 2);
  }
}

TEST(PoolFaultTest, ServerGoesAwayAndComesBack) {
  if (!testing::TestServer::FromEnvironment()) GTEST_SKIP() << "no test server";
  testing::OwnServer own;
  ASSERT_TRUE(own.server()) << "could not start a MariaDB of the test's own";
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);  // the restarted server must not inherit it
  SqlLog log(fds[1]);
  auto opened = Open(own.server()->Dsn(""), {.log = &log});
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  Handle& db = **opened;
  auto read = [&] { return db.Query("SELECT 1", {}, [](const Row&) { return Error(); }); };
  ASSERT_TRUE(read().ok());

  own.Stop();
  Error err = read();
  EXPECT_NE(err.text().find("Error 20"), std::string::npos) << err.text();
  auto w = db.Exec("DO ?", {1});
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(db.Stats().open, 0);

  own.Restart();
  EXPECT_TRUE(read().ok());
  Burst(db, 4);
  EXPECT_LE(db.Stats().open, 2);

  // Records: the first read, the failed read, the read after the restart and the burst; the
  // write whose transaction never started has none.
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  close(fds[0]);
  size_t records = 0;
  for (size_t pos = 0; (pos = out.find("\r\n", pos)) != std::string::npos; pos += 2) ++records;
  EXPECT_EQ(records, 7u) << out;
  EXPECT_EQ(out.find("DO 1"), std::string::npos);
}

}  // namespace
}  // namespace quarnel::db
