// No secret of the configuration leaves the real binary in the clear: with distinctive
// passwords in DB.DataSource, Redis.Pass, Etcd.Pass and the user part of MetricsUrl (and of
// a collector URL) and a distinctive OTLP header value, every failure path that echoes the
// configuration or reports a connection error is driven once, and none of the secrets may
// show on standard output or error, in a log file, or in an answer of the development
// server (every route it lists) or the metrics agent.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/db/testing.h"
#include "grpc/health/v1/health.grpc.pb.h"
#include "tests/process/http_testing.h"
#include "tests/support/etcd_server.h"
#include "tests/support/redis_testing.h"

namespace quarnel::testing {
namespace {

using namespace std::chrono_literals;

const std::string kDbSecret = "dbpw-Q7v1xR93kd";
const std::string kRedisSecret = "redispw-M4c8Zt21";  // never the Redis server's password
const std::string kEtcdSecret = "etcdpw-K2w9Lp55";    // never the etcd account's password
const std::string kOtlpSecret = "otlp-T8n3Hq66";
const std::string kUrlSecret = "urlpw-V5j7Rk40";  // in the user part of URLs

// The DSN: the test server's, the test server with a wrong password, a closed port, and a
// password holding a "/" in a DSN that lacks its database slash (which cuts the password).
enum class Database { kServing, kRefusing, kDown, kCutPassword };
// Where the Redis or etcd settings point: nowhere (Auth off, no registration), a closed
// loopback port, or the test's server, which refuses the password.
enum class Peer { kNone, kClosed, kRefusing };

struct Case {
  std::string name;
  // A file written as is ({dsn}, {redis_pass}, {etcd_pass}, {url_pass} and {otlp} filled
  // in), in place of the configuration the fields below make.
  std::string file_name = "quarnel.yaml";
  std::string file;
  Database db = Database::kServing;
  Peer redis = Peer::kNone;
  bool redis_non_block = true;  // false: Redis is checked at start
  Peer etcd = Peer::kNone;
  std::string batcher = "otlpgrpc";
  std::string endpoint = "{closed}";  // Telemetry.Endpoint, {closed} a closed loopback port
  std::string header = "\"Bearer " + kOtlpSecret + "\"";  // YAML text of the header value
  std::optional<int> exit;                                // none: the process serves
  std::vector<std::string> shows;                         // texts that prove the path was taken
};

void Replace(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
}

// Every file under `dir`, concatenated.
std::string FilesUnder(const std::string& dir) {
  std::string all;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (entry.is_regular_file()) all += ReadFile(entry.path().string()) + "\n";
  }
  return all;
}

class SecretsProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = db::testing::TestServer::FromEnvironment();
    etcd_addr_ = EtcdEnv("QUARNEL_ETCD_AUTH_ADDR");
    etcd_user_ = EtcdEnv("QUARNEL_ETCD_AUTH_USER");
    if (!db_ || !etcd_addr_ || !etcd_user_) GTEST_SKIP() << "needs the test database and etcd";
    ASSERT_TRUE(redis_.started());
  }

  std::string Closed() const { return "127.0.0.1:" + std::to_string(FreePort()); }

  std::string Dsn(Database db) const {
    switch (db) {
      case Database::kServing:
        return db_->Dsn("");
      case Database::kRefusing:
        return db_->user + ":" + kDbSecret + "@tcp(" + db_->addr + ")/";
      case Database::kDown:
        return db_->user + ":" + kDbSecret + "@tcp(" + Closed() + ")/";
      case Database::kCutPassword:
        return db_->user + ":" + kDbSecret + "/" + kDbSecret + "@tcp(" + db_->addr + ")";
    }
    return "";
  }

  // Every setting that holds a secret is present whatever the case drives; Log.Mode file
  // puts the log lines into `logs` of the case's folder, every one of them (no cooldown of
  // throttled lines), so that a secret in any line would show.
  std::string Config(const Case& c, int port, int dev_port, int agent_port) const {
    std::string text = c.file;
    if (text.empty()) {
      std::string redis_host = c.redis == Peer::kRefusing ? redis_.addr() : Closed();
      std::string etcd_hosts = c.etcd == Peer::kRefusing ? "[" + *etcd_addr_ + "]"
                               : c.etcd == Peer::kClosed ? "[" + Closed() + "]"
                                                         : "[]";
      text = "Name: secrets\nListenOn: 127.0.0.1:" + std::to_string(port) +
             "\nLog:\n  Mode: file\n  Path: logs\n  Level: debug\n  StackCooldownMillis: 0\n"
             "DB:\n  DataSource: \"{dsn}\"\nHealthyFilter: []\n"
             "Auth: " +
             (c.redis == Peer::kNone ? "false" : "true") + "\nRedis:\n  Host: " + redis_host +
             "\n  Pass: {redis_pass}\n  Key: app-tokens\n  NonBlock: " +
             (c.redis_non_block ? "true" : "false") + "\nEtcd:\n  Hosts: " + etcd_hosts +
             "\n  Key: /quarnel-auth/secrets\n  User: " + *etcd_user_ +
             "\n  Pass: {etcd_pass}\n"
             "MetricsUrl: http://reporter:{url_pass}@" +
             Closed() + "/report\nTelemetry:\n  Endpoint: " + c.endpoint +
             "\n  Batcher: " + c.batcher +
             "\n  OtlpHeaders:\n    Authorization: {otlp}\n"
             "Prometheus:\n  Host: 127.0.0.1\n  Port: " +
             std::to_string(agent_port) +
             "\nDevServer:\n  Host: 127.0.0.1\n  Port: " + std::to_string(dev_port) + "\n";
    }
    Replace(text, "{dsn}", Dsn(c.db));
    Replace(text, "{redis_pass}", kRedisSecret);
    Replace(text, "{etcd_pass}", kEtcdSecret);
    Replace(text, "{otlp}", c.header);
    Replace(text, "{url_pass}", kUrlSecret);
    Replace(text, "{closed}", Closed());
    return text;
  }

  // One call with credentials (so Redis is asked when Auth is on, and a span is exported),
  // then every route the development server lists and the metrics agent's page; the
  // answers, their headers included.
  static std::string DriveServing(int port, int dev_port, int agent_port) {
    auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(port),
                                       grpc::InsecureChannelCredentials());
    EXPECT_TRUE(channel->WaitForConnected(std::chrono::system_clock::now() + 20s));
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + 10s);
    ctx.AddMetadata("app", "known");
    ctx.AddMetadata("token", "tok-1");
    grpc::health::v1::HealthCheckResponse resp;
    (void)grpc::health::v1::Health::NewStub(channel)->Check(
        &ctx, grpc::health::v1::HealthCheckRequest(), &resp);

    std::string answers;
    HttpReply list = Get(dev_port, "/");
    const nlohmann::json routes = nlohmann::json::parse(list.body, nullptr, false);
    EXPECT_TRUE(routes.is_array() && !routes.empty()) << list.status << " " << list.body;
    std::vector<HttpReply> replies;
    if (routes.is_array()) {
      // The profile route takes its CPU profile over ?seconds; the others ignore it.
      for (const auto& route : routes)
        replies.push_back(Get(dev_port, route.get<std::string>() + "?seconds=1"));
    }
    HttpReply metrics = Get(agent_port, "/metrics");
    EXPECT_EQ(metrics.status, 200) << metrics.error;
    replies.push_back(metrics);
    for (const HttpReply& reply : replies) {
      answers += std::to_string(reply.status) + "\n" + reply.body + "\n";
      for (const auto& [name, value] : reply.headers) answers += name + ": " + value + "\n";
    }
    return answers;
  }

  std::optional<db::testing::TestServer> db_;
  std::optional<std::string> etcd_addr_, etcd_user_;
  OwnRedis redis_;
};

TEST_F(SecretsProcessTest, NoSecretInOutputLogsOrHttpAnswers) {
  const std::string kEchoJson =
      R"({"Name": "secrets", "DB": {"DataSource": "{dsn}"}, "Redis": {"Pass": "{redis_pass}"},)"
      R"( "Etcd": {"Pass": "{etcd_pass}"}, "MetricsUrl": "https://r:{url_pass}@h/report",)"
      R"( "Telemetry": {"Endpoint": "http://tv:{url_pass}@h/api", "OtlpHeaders": {)"
      R"("Authorization": {otlp}}},,})";
  const std::string kEchoYamlList =
      "- Name: secrets\n  DB: {DataSource: \"{dsn}\"}\n  Redis: {Pass: {redis_pass}}\n"
      "  Etcd: {Pass: {etcd_pass}}\n  MetricsUrl: https://r:{url_pass}@h/report\n"
      "  Telemetry: {Endpoint: 'http://tv:{url_pass}@h/api', OtlpHeaders: {Authorization: "
      "{otlp}}}\n";
  const Case cases[] = {
      {.name = "configuration echo, JSON syntax error",
       .file_name = "quarnel.json",
       .file = kEchoJson,
       .exit = 1,
       .shows = {"string: `", "Authorization"}},
      {.name = "configuration echo, YAML list at the top",
       .file = kEchoYamlList,
       .exit = 1,
       .shows = {"the top level is a list", "Authorization"}},
      {.name = "database refuses the password",
       .db = Database::kRefusing,
       .exit = 2,
       .shows = {"Access denied"}},
      {.name = "database down", .db = Database::kDown, .exit = 2, .shows = {"Can't connect"}},
      {.name = "database password cut by a slash",
       .db = Database::kCutPassword,
       .exit = 2,
       .shows = {"default addr for network"}},
      {.name = "Redis unreachable at start",
       .redis = Peer::kClosed,
       .redis_non_block = false,
       .exit = 1,
       .shows = {"redis connect error", "Connection refused"}},
      {.name = "Redis refuses the password at start",
       .redis = Peer::kRefusing,
       .redis_non_block = false,
       .exit = 1,
       .shows = {"WRONGPASS"}},
      {.name = "etcd unreachable",
       .etcd = Peer::kClosed,
       .exit = 2,
       .shows = {"failed to connect"}},
      {.name = "etcd refuses the login",
       .etcd = Peer::kRefusing,
       .exit = 2,
       .shows = {"authentication failed"}},
      {.name = "OTLP gRPC collector refuses, Redis refuses the password while serving",
       .redis = Peer::kRefusing,
       .shows = {"[otel] error: otlp grpc export", "WRONGPASS"}},
      {.name = "OTLP HTTP collector refuses, Redis unreachable while serving",
       .redis = Peer::kClosed,
       .batcher = "otlphttp",
       .shows = {"[otel] error: otlp http export", "auth: reading the token"}},
      {.name = "Zipkin collector URL with credentials refuses",
       .batcher = "zipkin",
       .endpoint = "http://tv:{url_pass}@{closed}/api/v2/spans",
       .shows = {"Starting trace exporter zipkin at http://tv:******@",
                 "[otel] error: zipkin: post http://127.0.0.1:"}},
      {.name = "OTLP header value that is no legal metadata",
       .header = "\"Bearer\\n" + kOtlpSecret + "\"",
       .shows = {"otlp header \\\"Authorization\\\": its value is not a legal"}},
  };
  const std::vector<std::string> secrets = {kDbSecret,        kRedisSecret, kEtcdSecret,
                                            kOtlpSecret,      kUrlSecret,   db_->password,
                                            redis_.password()};

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const int port = FreePort(), dev_port = FreePort(), agent_port = FreePort();
    const std::string path = dir.Write(c.file_name, Config(c, port, dev_port, agent_port));
    // Spans leave within 50 ms instead of 5 s.
    ChildProcess child({BinaryPath("quarnel/quarnel"), "-f", path}, dir.path(),
                       {"OTEL_BSP_SCHEDULE_DELAY=50"});

    std::string answers;
    auto everything = [&] {
      return child.Stdout() + child.Stderr() + FilesUnder(dir.path() + "/logs") + answers;
    };
    if (c.exit) {
      EXPECT_EQ(child.Wait(30s), c.exit) << everything();
    } else {
      ASSERT_TRUE(child.WaitForOutput("Starting rpc server at", 30s)) << everything();
      answers = DriveServing(port, dev_port, agent_port);
    }
    for (const std::string& text : c.shows) {
      bool shown = false;
      for (int i = 0; i < 200 && !shown; ++i) {
        shown = everything().find(text) != std::string::npos;
        if (!shown) std::this_thread::sleep_for(50ms);
      }
      EXPECT_TRUE(shown) << "missing: " << text << "\n" << everything();
    }
    child.Kill();
    const std::string all = everything();
    for (const std::string& secret : secrets) {
      EXPECT_EQ(all.find(secret), std::string::npos) << "leaked: " << secret << "\n" << all;
    }
  }
}

}  // namespace
}  // namespace quarnel::testing
