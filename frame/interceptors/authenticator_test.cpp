// Creating the authenticator from the Redis settings, against real servers: what a
// start-up check (NonBlock off) finds, and that a bad setting fails at once.
#include "frame/interceptors/authenticator.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/support/process.h"
#include "tests/support/redis_testing.h"

namespace quarnel::frame::interceptors {
namespace {

using namespace std::chrono_literals;

// The two rows with NonBlock on skip the PING, so a closed port passes there while a malformed
// address still fails, in making the client itself.
TEST(AuthenticatorTest, CreationChecksRedisWhenAsked) {
  auto env = testing::RedisTestEnv::FromEnvironment();
  if (!env) GTEST_SKIP() << "needs the test command's Redis servers";
  testing::SilentServer silent;
  // The "refused" row relies on nothing listening on this port.
  const std::string closed = "127.0.0.1:" + std::to_string(testing::FreePort());
  const std::string wrong_password = "not-the-password-17";
  // OpenSSL's default lookup takes its trusted CAs from this variable, so it must be set before
  // the "tls" row connects.
  setenv("SSL_CERT_FILE", env->ca_file.c_str(), 1);

  struct Case {
    std::string name;
    // Filled by position in the rows: address, type, password, TLS, NonBlock, PingTimeout, key. A
    // timeout of 0s selects the one-second default; the silent server's row sets 200ms to fail
    // sooner.
    RedisConf redis;
    std::string error;  // empty: created
  } cases[] = {
      {"node", {env->addr, "node", env->password, false, false, 0s, "k"}, ""},
      {"cluster", {env->cluster_addrs, "cluster", env->password, false, false, 0s, "k"}, ""},
      {"tls", {env->tls_addr, "node", env->password, true, false, 0s, "k"}, ""},
      {"not checked", {closed, "node", "", false, true, 0s, "k"}, ""},
      {"refused",
       {closed, "node", "", false, false, 0s, "k"},
       "redis connect error, addr: " + closed + ": dial tcp " + closed +
           ": connect: Connection refused"},
      {"wrong password",
       {env->addr, "node", wrong_password, false, false, 0s, "k"},
       "redis connect error, addr: " + env->addr +
           ": WRONGPASS invalid username-password pair or user is disabled."},
      {"never answers",
       {silent.addr(), "node", "", false, false, 200ms, "k"},
       "redis connect error, addr: " + silent.addr() + ": read tcp " + silent.addr() +
           ": i/o timeout"},
      {"malformed address",
       {"127.0.0.1:port", "node", "", false, true, 0s, "k"},
       "redis connect error, addr: 127.0.0.1:port: redis: bad address \"127.0.0.1:port\": bad "
       "port"},
  };
  for (const auto& c : cases) {
    auto made = Authenticator::New(c.redis, false);
    if (c.error.empty()) {
      EXPECT_TRUE(made.ok()) << c.name << ": " << made.error().text();
    } else {
      // Must stop here on failure, since the lines below read an error that a created
      // authenticator does not have.
      ASSERT_FALSE(made.ok()) << c.name;
      EXPECT_EQ(made.error().text(), c.error) << c.name;
      // The password must not leak into the error text; this matters for the row that sends it.
      EXPECT_EQ(made.error().text().find(wrong_password), std::string::npos);
    }
  }
  unsetenv("SSL_CERT_FILE");
}

}  // namespace
}  // namespace quarnel::frame::interceptors
