// The client against real single servers: HGET and PING with AUTH, refused passwords,
// connections kept and re-made, the command limit against a server that never answers,
// and TLS with the right CA, another CA and another host name.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/redis/client.h"
#include "platform/redis/connection_pool.h"
#include "tests/support/process.h"
#include "tests/support/redis_testing.h"

namespace quarnel::redis {
namespace {

using namespace std::chrono_literals;
using testing::RedisCli;
using testing::RedisTestEnv;

std::string UniqueName(const std::string& what) {
  static std::atomic<int> counter{0};
  return "quarnel-test:" + what + ":" + std::to_string(getpid()) + ":" + std::to_string(++counter);
}

std::unique_ptr<Client> MustClient(Options options) {
  auto made = Client::New(std::move(options));
  EXPECT_TRUE(made.ok()) << made.error().text();
  return made.ok() ? std::move(made).value() : nullptr;
}

class RedisNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = RedisTestEnv::FromEnvironment();
    if (!env_) GTEST_SKIP() << "needs the test command's Redis servers";
  }
  std::optional<RedisTestEnv> env_;
};

TEST_F(RedisNodeTest, HGetAndPing) {
  std::string hash = UniqueName("tokens");
  RedisCli(env_->addr, env_->password, {"hset", hash, "app1", "tok-1", "blank", ""});
  auto client = MustClient({.addr = env_->addr, .password = env_->password});
  ASSERT_TRUE(client);
  struct Case {
    std::string key, field;
    std::optional<std::string> want;  // nullopt: nil
  } cases[] = {
      {hash, "app1", "tok-1"},
      {hash, "blank", ""},  // an empty value is a value, not nil
      {hash, "nobody", std::nullopt},
      {UniqueName("missing"), "app1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = client->HGet(c.key, c.field);
    if (c.want) {
      ASSERT_TRUE(got.ok()) << c.field << ": " << got.error().text();
      EXPECT_EQ(got.value(), *c.want);
    } else {
      EXPECT_EQ(got.error().kind(), Error::Kind::kNil) << c.field;
      EXPECT_EQ(got.error().text(), "redis: nil");
    }
  }
  Error ping = client->Ping(1s);
  EXPECT_TRUE(ping.ok()) << ping.text();
}

TEST_F(RedisNodeTest, RefusedPasswordsAreServerErrorsWithoutThePassword) {
  struct Case {
    std::string password;
    Error::Kind kind;
    std::string prefix;
  } cases[] = {
      {env_->password, Error::Kind::kNone, ""},
      {"not-the-password-42", Error::Kind::kServer, "WRONGPASS "},
      {"", Error::Kind::kServer, "NOAUTH "},
  };
  for (const auto& c : cases) {
    auto client = MustClient({.addr = env_->addr, .password = c.password});
    ASSERT_TRUE(client);
    auto got = client->HGet(UniqueName("any"), "f");
    if (c.kind == Error::Kind::kNone) {
      EXPECT_EQ(got.error().kind(), Error::Kind::kNil);
      continue;
    }
    EXPECT_EQ(got.error().kind(), c.kind) << got.error().text();
    EXPECT_TRUE(got.error().text().starts_with(c.prefix)) << got.error().text();
    EXPECT_EQ(got.error().text().find(env_->password), std::string::npos);
    if (!c.password.empty()) {
      EXPECT_EQ(got.error().text().find(c.password), std::string::npos);
    }
  }
}

long long ConnectionsReceived(const testing::OwnRedis& own) {
  std::string stats = RedisCli(own.addr(), own.password(), {"info", "stats"});
  const std::string key = "total_connections_received:";
  return std::atoll(stats.c_str() + stats.find(key) + key.size());
}

TEST_F(RedisNodeTest, ConnectionsAreKeptAndRemadeAfterFailures) {
  testing::OwnRedis own;
  ASSERT_TRUE(own.started());
  std::string hash = UniqueName("tokens");
  RedisCli(own.addr(), own.password(), {"hset", hash, "app", "tok"});
  auto client = MustClient({.addr = own.addr(), .password = own.password()});
  ASSERT_TRUE(client);

  long long before = ConnectionsReceived(own);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(client->HGet(hash, "app").ok());
  // One connection for the twenty commands, and one for the redis-cli that asks.
  EXPECT_EQ(ConnectionsReceived(own) - before, 2);

  // The server drops the idle connection: the next command opens another.
  RedisCli(own.addr(), own.password(), {"client", "kill", "type", "normal"});
  auto after_kill = client->HGet(hash, "app");
  EXPECT_TRUE(after_kill.ok()) << after_kill.error().text();

  own.Stop();
  auto down = client->HGet(hash, "app");
  EXPECT_EQ(down.error().kind(), Error::Kind::kIo);
  EXPECT_EQ(down.error().text(), "dial tcp " + own.addr() + ": connect: Connection refused");
  own.Restart();
  RedisCli(own.addr(), own.password(), {"hset", hash, "app", "tok"});  // nothing is saved
  auto back = client->HGet(hash, "app");
  EXPECT_TRUE(back.ok()) << back.error().text();
}

// The pool's own rules, on real connections: idle ones are reused while young, given up
// when they have waited past the idle age or when one to their server has failed, and
// every connection carries TCP keep-alive.
TEST_F(RedisNodeTest, PooledConnectionsAgeAndAreForgottenTogether) {
  testing::OwnRedis own;
  ASSERT_TRUE(own.started());
  auto ep = ParseEndpoint(own.addr());
  ASSERT_TRUE(ep.ok());
  ConnectionPool pool(nullptr, own.password(), 8, 1s);
  auto deadline = [] { return std::chrono::steady_clock::now() + 2s; };
  // Each count below includes the connection of the redis-cli that asks.
  long long before = ConnectionsReceived(own);
  std::vector<std::unique_ptr<Connection>> held;
  for (int i = 0; i < 3; ++i) {
    auto conn = pool.Get(*ep, deadline());
    ASSERT_TRUE(conn.ok()) << conn.error().text();
    held.push_back(std::move(conn).value());
  }
  // Kept alive by the kernel's probes: the socket shows its keep-alive timer.
  const std::string port = own.addr().substr(own.addr().rfind(':') + 1);
  testing::ChildProcess ss({"/usr/bin/ss", "-Htno", "state", "established", "dport", "= :" + port});
  ASSERT_TRUE(ss.Wait(10s).has_value());
  EXPECT_NE(ss.Stdout().find("timer:(keepalive"), std::string::npos) << ss.Stdout();
  for (auto& conn : held) pool.Put(std::move(conn));
  EXPECT_EQ(ConnectionsReceived(own) - before, 4);

  before = ConnectionsReceived(own);
  auto reused = pool.Get(*ep, deadline());
  ASSERT_TRUE(reused.ok());
  pool.Put(std::move(reused).value());
  EXPECT_EQ(ConnectionsReceived(own) - before, 1) << "young idle connections are reused";

  // One failed: the others go with it.
  pool.Forget(*ep);
  before = ConnectionsReceived(own);
  auto fresh = pool.Get(*ep, deadline());
  ASSERT_TRUE(fresh.ok());
  pool.Put(std::move(fresh).value());
  EXPECT_EQ(ConnectionsReceived(own) - before, 2) << "forgotten connections are not reused";

  // Past the idle age (the span waited is the rule under test, not an ordering).
  std::this_thread::sleep_for(1200ms);
  before = ConnectionsReceived(own);
  auto aged = pool.Get(*ep, deadline());
  ASSERT_TRUE(aged.ok());
  EXPECT_EQ(ConnectionsReceived(own) - before, 2) << "an aged connection is not reused";
}

TEST_F(RedisNodeTest, CommandLimitBoundsAServerThatNeverAnswers) {
  testing::SilentServer silent;
  for (std::string password : {"", "secret-pw"}) {  // without and with AUTH first
    auto client =
        MustClient({.addr = silent.addr(), .password = password, .command_timeout = 300ms});
    ASSERT_TRUE(client);
    auto start = std::chrono::steady_clock::now();
    auto got = client->HGet("k", "f");
    EXPECT_EQ(got.error().kind(), Error::Kind::kTimeout);
    EXPECT_EQ(got.error().text(), "read tcp " + silent.addr() + ": i/o timeout");
    // Far above the limit: the point is that the call ends, not how fast.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    Error ping = client->Ping(200ms);
    EXPECT_EQ(ping.kind(), Error::Kind::kTimeout) << ping.text();
  }
}

// Sets SSL_CERT_FILE (read when a client's TLS context is made) for one scope.
class CertFile {
 public:
  explicit CertFile(const std::string& path) {
    if (const char* old = std::getenv("SSL_CERT_FILE")) old_ = old;
    setenv("SSL_CERT_FILE", path.c_str(), 1);
  }
  ~CertFile() {
    if (old_) {
      setenv("SSL_CERT_FILE", old_->c_str(), 1);
    } else {
      unsetenv("SSL_CERT_FILE");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST_F(RedisNodeTest, TlsVerifiesTheServer) {
  std::string hash = UniqueName("tokens");
  RedisCli(env_->tls_addr, env_->password, {"hset", hash, "app", "over-tls"},
           {"--tls", "--cacert", env_->ca_file});
  std::string port = env_->tls_addr.substr(env_->tls_addr.rfind(':'));
  struct Case {
    std::string name, ca, addr;
    std::string error;  // empty: the value comes back
  } cases[] = {
      {"trusted CA, the certificate's host name", env_->ca_file, "localhost" + port, ""},
      {"another CA", env_->other_ca_file, "localhost" + port,
       "dial tcp localhost" + port + ": tls: certificate verify failed: "},
      {"the certificate names no IP address", env_->ca_file, "127.0.0.1" + port,
       "dial tcp 127.0.0.1" + port + ": tls: certificate verify failed: IP address mismatch"},
  };
  for (const auto& c : cases) {
    CertFile trust(c.ca);
    auto client = MustClient({.addr = c.addr, .password = env_->password, .tls = true});
    ASSERT_TRUE(client);
    auto got = client->HGet(hash, "app");
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().text();
      EXPECT_EQ(got.value(), "over-tls");
    } else {
      EXPECT_EQ(got.error().kind(), Error::Kind::kIo) << c.name;
      EXPECT_TRUE(got.error().text().starts_with(c.error)) << c.name << ": " << got.error().text();
    }
  }
}

}  // namespace
}  // namespace quarnel::redis
