// The metrics agent and the development server through the real binary: which ports open
// for which sections, what each route answers (whatever the method and the request target's
// form), the route list and its escaping, the health text, a head with a bare line feed,
// listener failures as error lines while gRPC keeps serving, and a real Prometheus scraping
// both servers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "frame/base/listen_address.h"
#include "tests/process/http_testing.h"

namespace quarnel::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kSearchTvOk =
    "rpc_server_requests_code_total{code=\"0\",method=\"/pb.QuarnelCenter/SearchTv\"}";
const std::string kDefaultRouteList =
    "[\"/\",\"/healthz\",\"/metrics\",\"/debug/pprof/\",\"/debug/pprof/cmdline\","
    "\"/debug/pprof/profile\",\"/debug/pprof/symbol\",\"/debug/pprof/trace\"]\n";

class HttpServersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = db::testing::TestServer::FromEnvironment();
    if (!server_) GTEST_SKIP() << "needs the test database server";
  }

  bool Logged(HttpService& svc, const std::string& line) {
    for (const std::string& l : svc.LogLines()) {
      if (l == line) return true;
    }
    return false;
  }

  std::optional<db::testing::TestServer> server_;
};

TEST_F(HttpServersTest, WithoutEitherSectionNoHttpPortOpens) {
  HttpService svc(*server_, "");
  ASSERT_TRUE(svc.ready()) << svc.process().child().Stderr();
  ASSERT_TRUE(svc.SearchTv("").ok());
  EXPECT_EQ(ListeningPorts(svc.pid()), std::set<int>{svc.process().port()});
  for (const std::string& line : svc.LogLines()) {
    EXPECT_THAT(line, Not(HasSubstr("Starting prometheus agent"))) << line;
    EXPECT_THAT(line, Not(HasSubstr("Starting dev http server"))) << line;
  }
}

TEST_F(HttpServersTest, EachSectionAloneAndBoth) {
  struct Case {
    const char* name;
    bool agent, dev;
  } cases[] = {{"agent only", true, false},
               {"development server with only a port", false, true},
               {"both", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int agent = FreePort(), dev = FreePort();
    std::string sections;
    if (c.agent) {
      sections += "Prometheus:\n  Host: 127.0.0.1\n  Port: " + std::to_string(agent) + "\n";
    }
    if (c.dev) sections += "DevServer:\n  Port: " + std::to_string(dev) + "\n";
    HttpService svc(*server_, sections);
    ASSERT_TRUE(svc.ready()) << svc.process().child().Stderr();
    std::set<int> want{svc.process().port()};
    if (c.agent) {
      want.insert(agent);
      ASSERT_TRUE(WaitForHttp(agent));
      EXPECT_TRUE(
          Logged(svc, "info Starting prometheus agent at 127.0.0.1:" + std::to_string(agent)));
    }
    if (c.dev) {
      want.insert(dev);
      ASSERT_TRUE(WaitForHttp(dev));
      EXPECT_TRUE(Logged(svc, "info Starting dev http server at :" + std::to_string(dev)));
    }
    EXPECT_EQ(ListeningPorts(svc.pid()), want);
    ASSERT_TRUE(svc.SearchTv("").ok());

    // Both servers expose the one registry, and either one turns recording on.
    for (int port : {agent, dev}) {
      if ((port == agent && !c.agent) || (port == dev && !c.dev)) continue;
      HttpReply metrics = Get(port, "/metrics");
      EXPECT_EQ(metrics.status, 200);
      EXPECT_EQ(metrics.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
      auto samples = ParseExposition(metrics.body);
      EXPECT_EQ(samples[kSearchTvOk], 1) << metrics.body;
      EXPECT_GT(samples["process_resident_memory_bytes"], 0);
      EXPECT_EQ(samples["promhttp_metric_handler_requests_in_flight"], 1);
      EXPECT_EQ(Get(port, "/debug/pprof/").status, 200);
      EXPECT_THAT(Get(port, "/debug/pprof/cmdline").body, HasSubstr("quarnel"));
    }
    if (c.agent) {
      // The default route table: nothing but the metrics and the profiling routes (a
      // subtree's path without its slash is not redirected to it either).
      for (const char* path :
           {"/", "/nope", "/healthz", "/debug", "/debug/pprof", "/debug/pprof?x=1"}) {
        HttpReply missing = Get(agent, path);
        EXPECT_EQ(missing.status, 404) << path;
        EXPECT_EQ(missing.body, "404 page not found\n") << path;
        EXPECT_EQ(missing.header("Location"), "") << path;
      }
    }
    if (c.dev) {
      // Every interface: IPv4 and IPv6.
      for (const char* host : {"127.0.0.1", "::1"}) {
        HttpReply health = Http(host, dev, "GET", "/healthz");
        EXPECT_EQ(health.status, 200) << host << " " << health.error;
        EXPECT_EQ(health.body, "OK") << host;
      }
      for (const char* path : {"/", "/nope", "/debug/pprof", "/debug/pprofx", "/healthz/more"}) {
        HttpReply list = Get(dev, path);
        EXPECT_EQ(list.status, 200) << path;
        EXPECT_EQ(list.body, kDefaultRouteList) << path;
      }
    }
  }
}

TEST_F(HttpServersTest, RouteListEscapingAndHealthText) {
  struct Case {
    const char* name;
    std::string settings;  // DevServer keys besides Port
    std::string health_target;
    std::string health_text;
    std::string route_list;
  } cases[] = {
      {"odd paths, custom text, no profiling",
       "  HealthPath: \"/a<b>&c\"\n  MetricsPath: /m\n  EnablePprof: false\n"
       "  HealthResponse: \" up & running \\n\"\n",
       "/a%3Cb%3E&c", " up & running \n", "[\"/\",\"/a\\u003cb\\u003e\\u0026c\",\"/m\"]\n"},
      {"no metrics route", "  EnableMetrics: false\n", "/healthz", "OK",
       "[\"/\",\"/healthz\",\"/debug/pprof/\",\"/debug/pprof/cmdline\",\"/debug/pprof/profile\","
       "\"/debug/pprof/symbol\",\"/debug/pprof/trace\"]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int dev = FreePort();
    HttpService svc(*server_, "DevServer:\n  Port: " + std::to_string(dev) + "\n" + c.settings);
    ASSERT_TRUE(svc.ready()) << svc.process().child().Stderr();
    ASSERT_TRUE(WaitForHttp(dev));

    // The health reply does not depend on the method.
    for (const char* method : {"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
      HttpReply health = Http("127.0.0.1", dev, method, c.health_target, "ignored body");
      EXPECT_EQ(health.status, 200) << method;
      EXPECT_EQ(health.body, c.health_text) << method;
    }
    HttpReply list = Get(dev, "/");
    EXPECT_EQ(list.body, c.route_list);
    // Unknown paths, and the routes this configuration leaves out, get the route list.
    for (const char* path : {"/unknown/x?y=1", "/metrics", "/debug/pprof/", "/healthz"}) {
      if (c.route_list.find(std::string("\"") + path + "\"") != std::string::npos) continue;
      HttpReply other = Http("127.0.0.1", dev, "POST", path, "x");
      EXPECT_EQ(other.status, 200) << path;
      EXPECT_EQ(other.body, c.route_list) << path;
    }
  }
}

// Requests the HTTP client cannot write: other methods, targets that are not paths and a
// line feed without its carriage return. Each is answered once, as the paths say.
TEST_F(HttpServersTest, RawRequestsAreAnsweredOnceAsThePathsSay) {
  const int agent = FreePort(), dev = FreePort();
  HttpService svc(*server_, BothHttpSections(agent, dev));
  ASSERT_TRUE(svc.ready()) << svc.process().child().Stderr();
  ASSERT_TRUE(WaitForHttp(agent) && WaitForHttp(dev));

  const std::string close = " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
  // A request hidden behind a bare line feed: read as the first one's body by the library
  // and as a request of its own by a framing on CR LF.
  const std::string hidden = "GET /debug/pprof/cmdline" + close;
  const std::string bare_lf =
      "GET /healthz HTTP/1.1\r\nX: a\nContent-Length: " + std::to_string(hidden.size()) +
      "\r\n\r\n" + hidden;
  struct Case {
    const char* name;
    int port;
    std::string bytes;
    int status;
    std::string body;
  } cases[] = {
      {"other method, health", dev, "FOO /healthz" + close, 200, "OK"},
      {"other method, route list", dev, "M-SEARCH /nope" + close, 200, kDefaultRouteList},
      {"other method, metrics agent", agent, "FOO /nope" + close, 404, "404 page not found\n"},
      {"asterisk target", dev, "OPTIONS *" + close, 200, kDefaultRouteList},
      {"authority target", dev, "CONNECT 127.0.0.1:1" + close, 200, kDefaultRouteList},
      {"asterisk target, metrics agent", agent, "OPTIONS *" + close, 404, "404 page not found\n"},
      {"bare line feed", dev, bare_lf, 400, "400 Bad Request\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawReply reply = RawHttp(c.port, c.bytes);
    EXPECT_TRUE(reply.closed);
    EXPECT_TRUE(reply.text.starts_with("HTTP/1.1 " + std::to_string(c.status) + " ")) << reply.text;
    const size_t body = reply.text.find("\r\n\r\n");
    EXPECT_EQ(body == std::string::npos ? "" : reply.text.substr(body + 4), c.body)
        << "one answer only";
  }
}

TEST_F(HttpServersTest, EmptyDevServerSectionTakesThePort6060) {
  // 6060 may be taken by another program on this machine: then only the line is checked.
  bool free6060 = frame::ListenProblem(":6060").empty();
  HttpService svc(*server_, "DevServer: {}\n");
  ASSERT_TRUE(svc.ready()) << svc.process().child().Stderr();
  EXPECT_TRUE(svc.WaitForLog("Starting dev http server at :6060"));
  if (free6060) {
    ASSERT_TRUE(WaitForHttp(6060));
    EXPECT_EQ(Get(6060, "/healthz").body, "OK");
    EXPECT_TRUE(ListeningPorts(svc.pid()).contains(6060));
  }
}

TEST_F(HttpServersTest, ListenerFailuresAreErrorLinesWhileGrpcServes) {
  BusyPort busy;
  const std::string held = std::to_string(busy.port());
  struct Case {
    const char* name;
    std::string sections;
    std::string error;
  } cases[] = {
      {"agent port busy", "Prometheus:\n  Host: 127.0.0.1\n  Port: " + held + "\n",
       "error listen tcp 127.0.0.1:" + held + ": bind: Address already in use"},
      {"development server port busy", "DevServer:\n  Port: " + held + "\n",
       "error listen tcp :" + held + ": bind: Address already in use"},
      {"metrics path on a profiling route",
       "Prometheus:\n  Host: 127.0.0.1\n  Port: " + std::to_string(FreePort()) +
           "\n  Path: /debug/pprof/cmdline\n",
       "http: multiple registrations for /debug/pprof/cmdline"},
      {"health and metrics on one path",
       "DevServer:\n  Port: " + std::to_string(FreePort()) + "\n  HealthPath: /metrics\n",
       "http: multiple registrations for /metrics"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpService svc(*server_, c.sections);
    ASSERT_TRUE(svc.ready()) << svc.process().child().Stderr();
    EXPECT_TRUE(svc.WaitForLog(c.error)) << ::testing::PrintToString(svc.LogLines());
    EXPECT_TRUE(svc.SearchTv("").ok());
    EXPECT_EQ(ListeningPorts(svc.pid()), std::set<int>{svc.process().port()});
  }
}

TEST_F(HttpServersTest, PrometheusScrapesBothServers) {
  const int agent = FreePort(), dev = FreePort();
  HttpService svc(*server_, BothHttpSections(agent, dev));
  ASSERT_TRUE(svc.ready()) << svc.process().child().Stderr();
  ASSERT_TRUE(WaitForHttp(agent) && WaitForHttp(dev));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(svc.SearchTv("").ok());

  OwnPrometheus prometheus({"127.0.0.1:" + std::to_string(agent) + "/metrics",
                            "127.0.0.1:" + std::to_string(dev) + "/metrics"});
  ASSERT_TRUE(prometheus.ok());
  // One series per scraped server (Prometheus labels each with its job).
  EXPECT_EQ(prometheus.WaitFor("up", 2, 1).size(), 2u);
  EXPECT_EQ(prometheus.WaitFor(kSearchTvOk, 2, 3).size(), 2u);
  EXPECT_EQ(prometheus.WaitFor("rpc_server_requests_duration_ms_count", 2, 3).size(), 2u);
  EXPECT_EQ(prometheus.WaitFor("process_open_fds", 2, 1).size(), 2u);
  EXPECT_EQ(prometheus.WaitFor("quarnel_db_connections_open", 4, 0).size(), 4u);
  // Counted once each scrape is answered.
  EXPECT_EQ(prometheus.WaitFor("promhttp_metric_handler_requests_total{code=\"200\"}", 2, 1).size(),
            2u);
}

}  // namespace
}  // namespace quarnel::testing
