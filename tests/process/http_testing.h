// Test support for the HTTP side: requests to the metrics agent and the development server
// (through the HTTP client, or as raw bytes), the samples of an exposition, the ports a process
// listens on, a port held busy, the real binary with HTTP sections in its configuration, and a
// Prometheus server of the test's own.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/db/testing.h"
#include "quarnel.grpc.pb.h"
#include "tests/process/scratch_service.h"

namespace quarnel::testing {

struct HttpReply {
  int status = 0;  // 0: no answer (see error)
  std::string body;
  httplib::Headers headers;
  std::string error;

  // The first value of header `name`, empty when absent.
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// One request to `host` ("127.0.0.1", "::1") on `port`, with a 10-second limit (CPU
// profiles take longer; `timeout` raises it). Redirects are not followed.
HttpReply Http(const std::string& host, int port, const std::string& method,
               const std::string& target, const std::string& body = "",
               std::chrono::seconds timeout = std::chrono::seconds(10));
inline HttpReply Get(int port, const std::string& target) {
  return Http("127.0.0.1", port, "GET", target);
}

// What a server answers to `bytes`, sent as they are on one connection to 127.0.0.1:`port`
// (requests the HTTP client cannot write), read until the server closes the connection or
// 10 seconds pass.
struct RawReply {
  std::string text;
  bool closed = false;  // the server closed the connection
};
RawReply RawHttp(int port, const std::string& bytes);

// The samples of a text exposition: each sample line's name and labels, exactly as written
// ("rpc_server_requests_code_total{code=\"0\",method=\"/pb.QuarnelCenter/SearchTv\"}"), to its
// value.
std::map<std::string, double> ParseExposition(const std::string& text);

// The TCP ports that process `pid` listens on (IPv4 and IPv6).
std::set<int> ListeningPorts(pid_t pid);

// A loopback port held listening by the test, so that a server's bind of it fails (unless the
// server, like this socket, allows SO_REUSEPORT).
class BusyPort {
 public:
  BusyPort();
  ~BusyPort();
  BusyPort(const BusyPort&) = delete;
  BusyPort& operator=(const BusyPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The real binary on a scratch database of its own, with `sections` (YAML, at the top
// level) added to its configuration. Skips the test without the database server.
class HttpService {
 public:
  HttpService(const db::testing::TestServer& server, const std::string& sections);

  bool ready() const { return service_.ready(); }
  QuarnelProcess& process() { return service_.process(); }
  pid_t pid() { return service_.child().pid(); }
  // The log lines written so far (console mode: JSON lines on both streams), as "level
  // content".
  std::vector<std::string> LogLines();
  // Waits until a log line contains `text`.
  bool WaitForLog(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(20));

  grpc::Status SearchTv(const std::string& name);

 private:
  ScratchService service_;
  std::unique_ptr<pb::QuarnelCenter::Stub> stub_;
};

// The configuration sections of both HTTP servers: the metrics agent on 127.0.0.1:`agent` and
// the development server on `dev`.
std::string BothHttpSections(int agent, int dev);

// Waits until `port` on 127.0.0.1 answers HTTP.
bool WaitForHttp(int port, std::chrono::seconds timeout = std::chrono::seconds(20));

// A Prometheus server of the test's own (scripts/testenv/prometheus.sh), scraping `targets`
// ("127.0.0.1:PORT/PATH") every second. Fails the test under QUARNEL_REQUIRE_TESTENV when it
// cannot start; ok() tells.
class OwnPrometheus {
 public:
  explicit OwnPrometheus(const std::vector<std::string>& targets);
  ~OwnPrometheus();
  OwnPrometheus(const OwnPrometheus&) = delete;
  OwnPrometheus& operator=(const OwnPrometheus&) = delete;

  bool ok() const { return port_ != 0; }
  // The result vector of an instant query through the HTTP query API.
  nlohmann::json Query(const std::string& promql);
  // Polls `promql` until every series of the result has a value >= `at_least` and there
  // are `series` of them; the last result.
  nlohmann::json WaitFor(const std::string& promql, size_t series, double at_least,
                         std::chrono::seconds timeout = std::chrono::seconds(30));

 private:
  TempDir dir_;
  int port_ = 0;
};

}  // namespace quarnel::testing
