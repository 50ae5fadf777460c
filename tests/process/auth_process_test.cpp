// Authorisation through the real binary with Auth on and its own Redis: the answers by
// credentials with and without StrictControl, the cache sparing Redis, Redis stopped and
// restarted while serving, a Redis that never answers, the start-up check of NonBlock
// false, and never a password or token in anything the process writes.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "common/db/testing.h"
#include "grpc/health/v1/health.grpc.pb.h"
#include "quarnel.grpc.pb.h"
#include "tests/process/http_testing.h"
#include "tests/process/quarnel_process.h"
#include "tests/support/redis_testing.h"

namespace quarnel::testing {
namespace {

using namespace std::chrono_literals;
using grpc::health::v1::Health;
using grpc::health::v1::HealthCheckRequest;
using grpc::health::v1::HealthCheckResponse;

const std::string kToken = "tok-7f3a9c51e2";
const std::string kOtherToken = "tok-0b8d44aa61";

// A vector of pairs, not a map, keeps repeated keys and their order, which the cases sending two
// token values depend on.
struct Credentials {
  std::vector<std::pair<std::string, std::string>> metadata;
};

void Prepare(grpc::ClientContext& ctx, const Credentials& creds) {
  // Ten seconds is longer than the limits on the server's side (1 s for a lookup, 2 s for a call),
  // so a slow lookup shows up as the server's own status and not as a deadline of the client.
  ctx.set_deadline(std::chrono::system_clock::now() + 10s);
  for (const auto& [key, value] : creds.metadata) ctx.AddMetadata(key, value);
}

grpc::Status SearchTv(grpc::Channel& channel, const Credentials& creds) {
  grpc::ClientContext ctx;
  Prepare(ctx, creds);
  pb::SearchTvReplay reply;
  return pb::QuarnelCenter::NewStub(channel.shared_from_this())
      ->SearchTv(&ctx, pb::SearchTvReq(), &reply);
}

grpc::Status HealthCheck(grpc::Channel& channel, const Credentials& creds) {
  grpc::ClientContext ctx;
  Prepare(ctx, creds);
  HealthCheckResponse resp;
  return Health::NewStub(channel.shared_from_this())->Check(&ctx, HealthCheckRequest(), &resp);
}

Credentials AppToken(const std::string& app, const std::string& token) {
  return {{{"app", app}, {"token", token}}};
}

// Each test gets its own Redis and directory and starts the servers it needs, which stay in
// processes_ until the end so that TearDown can search the output of them all.
class AuthProcessTest : public ::testing::Test {
 protected:
  // The skip and the failed assertion both return from SetUp and keep the test body from running,
  // so the tests may dereference db_ unchecked. TearDown still runs then, over an empty list.
  void SetUp() override {
    db_ = db::testing::TestServer::FromEnvironment();
    if (!db_) GTEST_SKIP() << "needs the test database server";
    ASSERT_TRUE(redis_.started());
    Tokens();
  }

  // The hash of tokens (again, after a restart: the test server keeps nothing).
  void Tokens() {
    RedisCli(redis_.addr(), redis_.password(),
             {"hset", "app-tokens", "known", kToken, "other", kOtherToken});
  }

  // The password is a parameter of its own, so that a test can give one the server refuses. With
  // non_block true the process comes up even when Redis cannot be reached, which the tests of
  // failing lookups need.
  std::string Config(const std::string& redis_host, bool strict, bool non_block,
                     const std::string& password) {
    return "Name: auth\nListenOn: 127.0.0.1:{port}\nAuth: true\nStrictControl: " +
           std::string(strict ? "true" : "false") + "\nRedis:\n  Host: " + redis_host +
           "\n  Pass: \"" + password +
           "\"\n  Key: app-tokens\n  NonBlock: " + (non_block ? "true" : "false") +
           "\nDB:\n  DataSource: \"" + db_->Dsn("") + "\"\nHealthyFilter: []\n";
  }

  // The binary serving with Auth on, its Redis checked at start.
  QuarnelProcess& Serve(bool strict, const std::string& redis_host = "") {
    // The vector holds pointers, so a reference returned earlier stays valid when a later Serve
    // makes the vector grow.
    processes_.push_back(std::make_unique<QuarnelProcess>(
        dir_,
        Config(redis_host.empty() ? redis_.addr() : redis_host, strict, false, redis_.password())));
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return a reference.
    EXPECT_TRUE(processes_.back()->ready()) << processes_.back()->child().Stderr();
    return *processes_.back();
  }

  // Redis's own running count of hget commands, so tests compare differences from a first reading,
  // not absolute values. A token answered without Redis leaves it unchanged.
  long long Reads() { return CommandCalls(redis_.addr(), redis_.password(), "hget"); }

  // Runs after every test, so each scenario, failures included, also checks that neither the Redis
  // password nor a token was printed. Only servers in processes_ are covered; a child started
  // directly has to be checked by its own test.
  void TearDown() override {
    for (const auto& p : processes_) {
      std::string out = p->child().Stdout() + p->child().Stderr();
      for (const std::string& secret : {redis_.password(), kToken, kOtherToken}) {
        EXPECT_EQ(out.find(secret), std::string::npos) << "a secret in the output:\n" << out;
      }
    }
  }

  std::optional<db::testing::TestServer> db_;
  OwnRedis redis_;
  TempDir dir_;
  // Declared last and so destroyed first: the servers go while their directory and Redis still
  // exist.
  std::vector<std::unique_ptr<QuarnelProcess>> processes_;
};

TEST_F(AuthProcessTest, AnswersByCredentials) {
  using Call = grpc::Status (*)(grpc::Channel&, const Credentials&);
  // A filled strict_message does two jobs: it replaces the message under StrictControl and also
  // marks that the code becomes INTERNAL. An empty one means both modes answer alike.
  struct Case {
    std::string name;
    Call call;
    Credentials creds;
    grpc::StatusCode code;
    std::string message, strict_message;  // strict_message: with StrictControl, when it differs
  } cases[] = {
      {"no metadata", SearchTv, {}, grpc::UNAUTHENTICATED, "app/token required", ""},
      {"app alone",
       SearchTv,
       {{{"app", "known"}}},
       grpc::UNAUTHENTICATED,
       "app/token required",
       ""},
      {"empty token", SearchTv, AppToken("known", ""), grpc::UNAUTHENTICATED, "app/token required",
       ""},
      {"empty app", SearchTv, AppToken("", kToken), grpc::UNAUTHENTICATED, "app/token required",
       ""},
      {"wrong token", SearchTv, AppToken("known", kOtherToken), grpc::UNAUTHENTICATED,
       "access denied", ""},
      {"app not in the hash", SearchTv, AppToken("stranger", kToken), grpc::UNAUTHENTICATED,
       "access denied", "redis: nil"},
      {"right token", SearchTv, AppToken("known", kToken), grpc::OK, "", ""},
      {"first values count",
       SearchTv,
       {{{"app", "known"}, {"token", kToken}, {"token", "x"}}},
       grpc::OK,
       "",
       ""},
      {"first values count, denied",
       SearchTv,
       {{{"app", "known"}, {"token", "x"}, {"token", kToken}}},
       grpc::UNAUTHENTICATED,
       "access denied",
       ""},
      {"health check without", HealthCheck, {}, grpc::UNAUTHENTICATED, "app/token required", ""},
      {"health check with", HealthCheck, AppToken("other", kOtherToken), grpc::OK, "", ""},
  };
  // A new process for each mode, so nothing cached under the first can answer for the second.
  for (bool strict : {false, true}) {
    QuarnelProcess& quarnel = Serve(strict);
    auto channel = quarnel.Channel();
    for (const auto& c : cases) {
      grpc::Status st = c.call(*channel, c.creds);
      std::string want = strict && !c.strict_message.empty() ? c.strict_message : c.message;
      // For "app not in the hash" this gives UNAUTHENTICATED with "access denied" in the first
      // round and INTERNAL with "redis: nil" in the strict one. A wrong token keeps
      // UNAUTHENTICATED in both, since there the lookup itself succeeded.
      grpc::StatusCode code = strict && !c.strict_message.empty() ? grpc::INTERNAL : c.code;
      EXPECT_EQ(st.error_code(), code) << c.name << (strict ? " (strict)" : "");
      EXPECT_EQ(st.error_message(), want) << c.name << (strict ? " (strict)" : "");
    }
  }
}

TEST_F(AuthProcessTest, FoundTokensAreCachedFailuresAreNot) {
  auto channel = Serve(false).Channel();
  // Read once the server is up, so that whatever its start asked of Redis is not counted.
  long long before = Reads();
  EXPECT_TRUE(SearchTv(*channel, AppToken("known", kToken)).ok());
  EXPECT_EQ(Reads(), before + 1);
  EXPECT_TRUE(SearchTv(*channel, AppToken("known", kToken)).ok());
  // The wrong token is refused by comparison with the cached one, which is why the count below
  // stays at one read.
  EXPECT_FALSE(SearchTv(*channel, AppToken("known", kOtherToken)).ok());
  EXPECT_EQ(Reads(), before + 1);  // answered from the cache, both
  EXPECT_FALSE(SearchTv(*channel, AppToken("stranger", kToken)).ok());
  EXPECT_FALSE(SearchTv(*channel, AppToken("stranger", kToken)).ok());
  // One read for the known app plus one for each of the two calls as stranger makes three.
  EXPECT_EQ(Reads(), before + 3);  // a failed lookup is asked again
}

TEST_F(AuthProcessTest, RedisStoppedWhileServingThenBack) {
  QuarnelProcess& quarnel = Serve(false);
  auto channel = quarnel.Channel();
  // Puts the token of "known" in the cache before Redis goes; "other" is left out on purpose, so
  // that its first lookup meets the stopped server.
  ASSERT_TRUE(SearchTv(*channel, AppToken("known", kToken)).ok());

  redis_.Stop();
  EXPECT_TRUE(SearchTv(*channel, AppToken("known", kToken)).ok()) << "cached";
  // Without StrictControl the caller sees only a refusal, the same as for a wrong token; the cause
  // is found in the process's output, checked next.
  grpc::Status down = SearchTv(*channel, AppToken("other", kOtherToken));
  EXPECT_EQ(down.error_code(), grpc::UNAUTHENTICATED);
  EXPECT_EQ(down.error_message(), "access denied");
  EXPECT_TRUE(
      quarnel.child().WaitForOutput("auth: reading the token of app other failed: dial tcp " +
                                        redis_.addr() + ": connect: Connection refused",
                                    10s))
      << quarnel.child().Stderr();

  redis_.Restart();
  Tokens();
  // This has to be "other" again: "known" would be answered from the cache and prove nothing about
  // the new connection. It succeeds only because the earlier failure was not cached.
  grpc::Status back = SearchTv(*channel, AppToken("other", kOtherToken));
  EXPECT_TRUE(back.ok()) << back.error_message();
}

TEST_F(AuthProcessTest, RedisThatNeverAnswersCostsACallTheCommandLimit) {
  // The limit (1 s) is below the call's (Timeout, 2 s): the lookup's own failure answers.
  SilentServer silent;
  // Strict, so that the lookup's error text reaches the caller, and non-blocking, so that the
  // silent server does not already fail the start.
  processes_.push_back(
      std::make_unique<QuarnelProcess>(dir_, Config(silent.addr(), true, true, redis_.password())));
  ASSERT_TRUE(processes_.back()->ready());
  auto channel = processes_.back()->Channel();
  grpc::Status st = SearchTv(*channel, AppToken("known", kToken));
  EXPECT_EQ(st.error_code(), grpc::INTERNAL);
  EXPECT_EQ(st.error_message(), "read tcp " + silent.addr() + ": i/o timeout");
}

// Each failed lookup is counted in a metric; its error line is a throttled one (file mode,
// a cooldown of a minute), so that a Redis away while calls keep coming costs the log one
// line at most, not one per call.
TEST_F(AuthProcessTest, FailedLookupsAreCountedTheirLinesThrottled) {
  // A port that was free a moment ago and that nothing here listens on, so connections to it are
  // refused at once.
  const std::string closed = "127.0.0.1:" + std::to_string(FreePort());
  const int agent = FreePort();
  const std::string logs = dir_.path() + "/throttled-logs";
  processes_.push_back(std::make_unique<QuarnelProcess>(
      dir_, Config(closed, false, true, "") + "Log:\n  Mode: file\n  Path: " + logs +
                "\n  StackCooldownMillis: 60000\nPrometheus:\n  Host: 127.0.0.1\n  Port: " +
                std::to_string(agent) + "\n"));
  QuarnelProcess& quarnel = *processes_.back();
  ASSERT_TRUE(quarnel.ready()) << quarnel.child().Stderr();
  constexpr int kCalls = 20;
  for (int i = 0; i < kCalls; ++i) {
    // A different app each time, so that every call needs a lookup of its own, and the failures
    // add up to exactly kCalls.
    grpc::Status st = SearchTv(*quarnel.Channel(), AppToken("app-" + std::to_string(i), kToken));
    EXPECT_EQ(st.error_message(), "access denied");
  }
  // Scraped before the signal, because the metrics endpoint goes away with the process.
  HttpReply scrape = Get(agent, "/metrics");
  ASSERT_EQ(scrape.status, 200) << scrape.error;
  EXPECT_EQ(ParseExposition(scrape.body)["quarnel_auth_lookup_failures_total"], kCalls)
      << scrape.body;
  // The drain closes the log files: every line written is in them then.
  ASSERT_EQ(kill(quarnel.child().pid(), SIGTERM), 0);
  ASSERT_TRUE(quarnel.child().Wait(30s).has_value());
  ASSERT_TRUE(std::filesystem::exists(logs + "/error.log"));
  const std::string errors = ReadFile(logs + "/error.log");
  size_t lines = 0;
  // Stepping one past each match keeps find from returning the same one for ever.
  for (size_t at = 0; (at = errors.find("auth: reading the token of app", at)) != std::string::npos;
       ++at) {
    ++lines;
  }
  EXPECT_LE(lines, 1u) << errors;
}

// With NonBlock false, a Redis that refuses the connection or the password has to end the process
// with exit code 1 and a message naming the address.
TEST_F(AuthProcessTest, UnreachableRedisEndsTheStartWhenChecked) {
  const std::string closed = "127.0.0.1:" + std::to_string(FreePort());
  struct Case {
    std::string host, password, message;
  } cases[] = {
      {closed, "",
       "redis connect error, addr: " + closed + ": dial tcp " + closed +
           ": connect: Connection refused"},
      {redis_.addr(), "not-the-password-5150",
       "redis connect error, addr: " + redis_.addr() +
           ": WRONGPASS invalid username-password pair or user is disabled."},
  };
  for (const auto& c : cases) {
    std::string path = dir_.Write("quarnel.yaml", Config(c.host, false, false, c.password));
    ChildProcess child({BinaryPath("quarnel/quarnel"), "-f", path}, dir_.path());
    // Wait gives an optional, so a child still running after 30 s compares unequal to 1 and fails
    // here too.
    EXPECT_EQ(child.Wait(30s), 1) << c.host;
    EXPECT_NE(child.Stderr().find(c.message), std::string::npos) << child.Stderr();
    EXPECT_EQ(child.Stdout().find("Starting rpc server"), std::string::npos);
    // An empty string is found in any text, so the case without a password must skip this search.
    // The child is not in processes_, so TearDown would not look for the refused password.
    if (!c.password.empty()) {
      EXPECT_EQ((child.Stdout() + child.Stderr()).find(c.password), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace quarnel::testing
