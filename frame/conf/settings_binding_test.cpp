#include "frame/conf/settings_binding.h"

#include <gtest/gtest.h>

#include <functional>

#include "frame/conf/loader.h"

namespace quarnel::frame::conf {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The top level of a configuration file as far as the frame reads it: the service-level keys
// and the server's keys side by side.
struct TopLevel {
  ServiceConf Service;
  RpcServerConf Server;

  friend bool operator==(const TopLevel&, const TopLevel&) = default;
};

const Schema<TopLevel>& TopLevelSchema() {
  static const Schema<TopLevel> schema{
      Embedded(&TopLevel::Service, ServiceConfSchema()),
      Embedded(&TopLevel::Server, RpcServerConfSchema()),
  };
  return schema;
}

Result<TopLevel> FromText(std::string_view path, std::string_view text) {
  Result<Node> document = ParseDocument(path, text);
  if (!document.ok()) return document.error();
  return TopLevelSchema().Bind(document.value());
}

// The same settings written in each syntax (the TOML file lacks the null list entry).
Result<TopLevel> FromFile(const std::string& name) {
  return Load(QUARNEL_CONF_TESTDATA "/" + name, TopLevelSchema());
}

TEST(SettingsSchemaTest, BindsEveryKeyOfAFullFile) {
  const auto yaml = FromFile("full.yaml");
  ASSERT_TRUE(yaml.ok()) << yaml.error().text();
  const RpcServerConf& c = yaml.value().Server;
  const ServiceConf& s = yaml.value().Service;
  EXPECT_EQ(s.Name, "quarnel.rpc");
  EXPECT_EQ(s.Log, (LogConf{"quarnel", "file", "plain", "2006-01-02", "/var/log/quarnel", "error",
                            4294967295u, true, false, 7, 250, 3, 100, "size"}));
  EXPECT_EQ(s.Mode, "dev");
  EXPECT_EQ(s.MetricsUrl, "http://127.0.0.1:9000/report");
  EXPECT_EQ(s.Prometheus, (PrometheusConf{"127.0.0.1", 9102, "/m"}));
  EXPECT_EQ(s.Telemetry, (TelemetryConf{"tracer",
                                        "http://127.0.0.1:14268/api/traces",
                                        0.25,
                                        "otlphttp",
                                        {{"X-Api-Key", "abc"}, {"Retry", "3"}},
                                        "/v1/traces",
                                        true}));
  EXPECT_EQ(s.DevServer,
            (DevServerConf{true, "127.0.0.1", 6061, "/dm", "/hz", false, false, "fine"}));
  EXPECT_EQ(c.ListenOn, "127.0.0.1:8080");
  EXPECT_EQ(c.Etcd, (EtcdConf{{"127.0.0.1:2379", "127.0.0.1:2380"},
                              "quarnel.rpc",
                              42,
                              "root",
                              "secret",
                              "c.pem",
                              "k.pem",
                              "ca.pem",
                              true}));
  EXPECT_TRUE(c.Auth);
  EXPECT_EQ(c.Redis, (RedisConf{"127.0.0.1:6379", "cluster", "rpass", true, false,
                                milliseconds(250), "apps"}));
  EXPECT_TRUE(c.StrictControl);
  EXPECT_EQ(c.Timeout, 3000);
  EXPECT_EQ(c.CpuThreshold, 800);
  EXPECT_FALSE(c.Health);
  EXPECT_EQ(c.Middlewares,
            (MiddlewaresConf{false, false, false,
                             StatConf{milliseconds(1500), {"/pb.QuarnelCenter/SearchTv"}}, false,
                             false}));
  EXPECT_EQ(c.MethodTimeouts,
            (std::vector<MethodTimeoutConf>{{"/pb.QuarnelCenter/SearchTv", milliseconds(100)},
                                            {"/pb.QuarnelCenter/Auth", seconds(90)}}));

  const auto json = FromFile("full.json");
  ASSERT_TRUE(json.ok()) << json.error().text();
  EXPECT_EQ(json.value(), yaml.value());
  const auto toml = FromFile("full.toml");
  ASSERT_TRUE(toml.ok()) << toml.error().text();
  EXPECT_EQ(toml.value(), yaml.value());
}

TEST(SettingsSchemaTest, MinimalFileGivesDefaultsButLeavesOptionalGroupsEmpty) {
  for (const auto& [path, text] : std::initializer_list<std::pair<const char*, const char*>>{
           {"min.yaml", "Name: quarnel.rpc\nListenOn: 0.0.0.0:8080\n"},
           {"min.json", R"({"Name": "quarnel.rpc", "ListenOn": "0.0.0.0:8080"})"},
           {"min.toml", "Name = 'quarnel.rpc'\nListenOn = '0.0.0.0:8080'\n"}}) {
    const auto bound = FromText(path, text);
    ASSERT_TRUE(bound.ok()) << path << ": " << bound.error().text();
    TopLevel want;
    want.Service.Name = "quarnel.rpc";
    want.Service.Log = {"",    "console", "json", "",  "logs", "info", 0,
                        false, true,      0,      100, 0,      0,      "daily"};
    want.Service.Mode = "pro";
    want.Server.ListenOn = "0.0.0.0:8080";
    want.Server.Timeout = 2000;
    want.Server.CpuThreshold = 900;
    want.Server.Health = true;
    want.Server.Middlewares = {true, true, true, StatConf{}, true, true};
    EXPECT_EQ(bound.value(), want) << path;
    EXPECT_FALSE(bound->Service.DevServer.Enabled);
    EXPECT_EQ(bound->Service.Telemetry.Sampler, 0);
    EXPECT_EQ(bound->Server.Middlewares.StatConf.SlowThreshold, milliseconds(0));
  }
}

constexpr const char* kMinimal = "Name: quarnel.rpc\nListenOn: 0.0.0.0:8080\n";

TEST(SettingsSchemaTest, LoadsTheseVariations) {
  struct Case {
    std::string yaml;
    std::function<void(const TopLevel&)> check;
  } cases[] = {
      {"NAME: a\nlistenon: b\n",
       [](const TopLevel& c) {
         EXPECT_EQ(c.Service.Name, "a");
         EXPECT_EQ(c.Server.ListenOn, "b");
       }},
      {"name: a\nLISTENON: b\n", [](const TopLevel& c) { EXPECT_EQ(c.Server.ListenOn, "b"); }},
      {std::string(kMinimal) + "DevServer: {}\n",
       [](const TopLevel& c) {
         EXPECT_EQ(c.Service.DevServer,
                   (DevServerConf{true, "", 6060, "/metrics", "/healthz", true, true, "OK"}));
       }},
      {std::string(kMinimal) + "DevServer:\n",
       [](const TopLevel& c) { EXPECT_FALSE(c.Service.DevServer.Enabled); }},
      {std::string(kMinimal) + "Telemetry: {}\nPrometheus: {}\n",
       [](const TopLevel& c) {
         EXPECT_EQ(c.Service.Telemetry.Sampler, 1.0);
         EXPECT_EQ(c.Service.Telemetry.Batcher, "jaeger");
         EXPECT_EQ(c.Service.Prometheus, (PrometheusConf{"", 9101, "/metrics"}));
       }},
      {std::string(kMinimal) + "CpuThreshold: 999\n",
       [](const TopLevel& c) { EXPECT_EQ(c.Server.CpuThreshold, 999); }},
      {std::string(kMinimal) + "CpuThreshold: 0\n",
       [](const TopLevel& c) { EXPECT_EQ(c.Server.CpuThreshold, 0); }},
      {std::string(kMinimal) + "Middlewares:\n  StatConf:\n    SlowThreshold: 1.5s\n",
       [](const TopLevel& c) {
         EXPECT_EQ(c.Server.Middlewares.StatConf.SlowThreshold, milliseconds(1500));
         EXPECT_TRUE(c.Server.Middlewares.Breaker);
       }},
      {std::string(kMinimal) + "Middlewares:\n  StatConf: {}\n",
       [](const TopLevel& c) {
         EXPECT_EQ(c.Server.Middlewares.StatConf.SlowThreshold, milliseconds(500));
       }},
      {std::string(kMinimal) + "Redis: {Host: h, Key: k}\n",
       [](const TopLevel& c) {
         EXPECT_EQ(c.Server.Redis, (RedisConf{"h", "node", "", false, true, seconds(1), "k"}));
       }},
      {std::string(kMinimal) + "Etcd: {Hosts: [h], Key: k}\n",  // no certificate keys at all
       [](const TopLevel& c) { EXPECT_EQ(c.Server.Etcd.Hosts, std::vector<std::string>{"h"}); }},
      {std::string(kMinimal) + "Etcd: {Hosts: [], Key: ''}\n",  // empty values are accepted
       [](const TopLevel& c) { EXPECT_TRUE(c.Server.Etcd.Hosts.empty()); }},
      {std::string(kMinimal) + "Listen_On: x\nExtra: {Deep: [1, {a: b}]}\n"
                               "Log: {Unknown: 1, Level: debug}\n",
       [](const TopLevel& c) {
         EXPECT_EQ(c.Server.ListenOn, "0.0.0.0:8080");
         EXPECT_EQ(c.Service.Log.Level, "debug");
       }},
  };
  for (const Case& c : cases) {
    const auto bound = FromText("c.yaml", c.yaml);
    ASSERT_TRUE(bound.ok()) << c.yaml << bound.error().text();
    c.check(bound.value());
  }
}

TEST(SettingsSchemaTest, RejectsWithTheMessageOfTheFirstFailingKey) {
  struct Case {
    std::string yaml;
    const char* message;
  } cases[] = {
      {"", R"(field "Name" is not set)"},
      {"Name: a\nListen_On: b\n", R"(field "ListenOn" is not set)"},
      {"Name: yes\nListenOn: b\n", R"(type mismatch for field "Name")"},
      {"Name: 123\nListenOn: b\n",
       R"(type mismatch for field "Name", expect "string", actual "number")"},
      {"Name: a\nMode: Dev\n",
       R"(error: value "Dev" is not defined in options "[dev test rt pre pro]")"},
      {"Name: a\nLog:\n", R"(field "Log" mustn't be nil)"},
      {"Name: a\nLog: {Mode: stdout}\n",
       R"(error: value "stdout" is not defined in options "[console file volume]")"},
      {"Name: a\nLog: {MaxContentLength: 4294967296}\n",
       R"(field "Log.maxcontentlength": 4294967296 is out of range for uint32)"},
      {"Name: a\nTelemetry: {Batcher: kafka}\n",
       R"(error: value "kafka" is not defined in options "[jaeger zipkin otlpgrpc otlphttp file]")"},
      {std::string(kMinimal) + "CpuThreshold: 1000\n", "wrong number range setting"},
      {std::string(kMinimal) + "Timeout: \"2000\"\n", R"(type mismatch for field "timeout")"},
      {std::string(kMinimal) + "Timeout: 1.5\n",
       R"(field "timeout": "1.5" is not a whole decimal number)"},
      {std::string(kMinimal) + "Etcd: {Hosts: [h], Key: k, CertFile: c}\n",
       R"(values for "certfile" and "certkeyfile" should be both provided or both not in "etcd")"},
      {std::string(kMinimal) + "Etcd: {Hosts: [h], Key: k, CertFile: c, CertKeyFile: k}\n",
       R"(values for "certfile" and "cacertfile" should be both provided or both not in "etcd")"},
      {std::string(kMinimal) + "Etcd: {Hosts: [h]}\n", R"(field "etcd.Key" is not set)"},
      {std::string(kMinimal) + "Etcd: {Key: k}\n", R"(type mismatch for field "etcd.Hosts")"},
      {std::string(kMinimal) + "Etcd: {Hosts: [yes], Key: k}\n", "type mismatch"},
      {std::string(kMinimal) + "Redis: {Key: k}\n", R"(field "redis.Host" is not set)"},
      {std::string(kMinimal) + "Redis: {Host: h, Key: k, PingTimeout: 5}\n",
       R"(type mismatch for field "redis.pingtimeout", expect "duration", actual "number")"},
      {std::string(kMinimal) + "Middlewares:\n  StatConf:\n    SlowThreshold: 1.5 s\n",
       R"(field "Middlewares.statconf.slowthreshold": unknown unit " s" in duration "1.5 s")"},
      {std::string(kMinimal) + "Middlewares:\n  StatConf:\n    SlowThreshold: 500\n",
       R"(type mismatch for field "Middlewares.statconf.slowthreshold", expect "duration", )"
       R"(actual "number")"},
      {std::string(kMinimal) + "MethodTimeouts:\n  - FullMethod: /pb.QuarnelCenter/SearchTv\n",
       R"(field "methodtimeouts[0].Timeout" is not set)"},
      {std::string(kMinimal) + "MethodTimeouts:\n  - {FullMethod: m, Timeout: 100}\n",
       R"(type mismatch for field "methodtimeouts[0].Timeout", expect "duration", )"
       R"(actual "number")"},
      {std::string(kMinimal) + "Telemetry: {OtlpHeaders: {A: true}}\n", "type mismatch"},
      // Mode precedes ListenOn in binding order.
      {"Name: a\nMode: Pro\n",
       R"(error: value "Pro" is not defined in options "[dev test rt pre pro]")"},
  };
  for (const Case& c : cases) {
    const auto bound = FromText("c.yaml", c.yaml);
    ASSERT_FALSE(bound.ok()) << c.yaml;
    EXPECT_EQ(bound.error().text(), c.message) << c.yaml;
  }
}

}  // namespace
}  // namespace quarnel::frame::conf
