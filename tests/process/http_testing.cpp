/*
 * Support code for tests that talk to the server's HTTP side: it sends requests, reads logs,
 * metrics and kernel socket tables, and runs a Prometheus for the test. HttpService starts the
 * server with extra configuration sections and is queried over gRPC or through its log lines.
 * Ports open in the background, so tests first poll with WaitForHttp, WaitForLog or
 * OwnPrometheus::WaitFor, each of which retries until its condition holds or its time runs out.
 * BusyPort and OwnPrometheus hold their resource for the object's lifetime.
 */
#include "tests/process/http_testing.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "frame/base/fd.h"

namespace quarnel::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sends one request with any method name. A transport failure is reported through error alone,
// with the other fields left at their initial values; a status such as 404 is an ordinary reply.
HttpReply Http(const std::string& host, int port, const std::string& method,
               const std::string& target, const std::string& body, std::chrono::seconds timeout) {
  httplib::Client client(host, port);
  client.set_connection_timeout(5);
  client.set_read_timeout(timeout.count());
  client.set_write_timeout(10);
  // A redirect must reach the caller as it is, so that tests can check the status and the Location
  // header.
  client.set_follow_location(false);
  httplib::Request req;
  req.method = method;
  req.path = target;
  req.body = body;
  if (!body.empty()) req.set_header("Content-Type", "text/plain");
  httplib::Result res = client.send(req);
  HttpReply reply;
  if (!res) {
    reply.error = httplib::to_string(res.error());
    return reply;
  }
  reply.status = res->status;
  reply.body = res->body;
  reply.headers = res->headers;
  return reply;
}

// Writes the bytes unchanged and gathers everything the server sends until it closes the
// connection or 10 seconds pass. The bytes should therefore ask for a close, otherwise the call
// uses up the whole time and closed is not set.
RawReply RawHttp(int port, const std::string& bytes) {
  RawReply reply;
  frame::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
  // would end the test program. A partial send counts as a failure too.
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(bytes.size())) {
    ADD_FAILURE() << "cannot send to port " << port;
    return reply;
  }
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (true) {
    // Rounded up: with 0.4 ms left, truncation would give 0 and end the loop before the deadline.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd.get(), POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) break;
    char buffer[4096];
    const ssize_t n = recv(fd.get(), buffer, sizeof(buffer), 0);
    // Zero is an orderly close; a negative result, such as a reset, is counted as closed as well.
    if (n <= 0) {
      reply.closed = true;
      break;
    }
    reply.text.append(buffer, static_cast<size_t>(n));
  }
  return reply;
}

// Maps each series, labels included, to its value; comment lines are dropped and a repeated series
// keeps its last value.
std::map<std::string, double> ParseExposition(const std::string& text) {
  std::map<std::string, double> samples;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    // Label values may contain spaces, so the last space is the separator: up{job="a b"} 1 gives
    // the key up{job="a b"} and the value 1. A line with a trailing timestamp would be split
    // wrongly.
    size_t space = line.rfind(' ');
    if (space == std::string::npos) continue;
    samples[line.substr(0, space)] = std::strtod(line.c_str() + space + 1, nullptr);
  }
  return samples;
}

// The kernel's tables cover other processes too, so entries are matched to this one by socket
// inode. If its fd folder can't be opened the result is empty.
std::set<int> ListeningPorts(pid_t pid) {
  // Socket inodes of the process, then the listening entries of the kernel's tables.
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::string target = fs::read_symlink(entry.path(), ec).string();
    // The prefix takes 8 characters and the closing bracket one: socket:[12345] has 14, so 5 are
    // kept from position 8, giving 12345.
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::set<int> ports;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      if (state != "0A" || !inodes.contains(inode)) continue;  // 0A: LISTEN
      // The port is the hexadecimal part after the last colon: 0100007F:17AC gives 6060. A port
      // listed in both tables appears once in the set.
      ports.insert(std::stoi(local.substr(local.rfind(':') + 1), nullptr, 16));
    }
  }
  return ports;
}

BusyPort::BusyPort() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Shared binding allowed on this side: a server that allowed it too would bind the port
  // beside it instead of failing.
  int one = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd_, 1) != 0) {
    ADD_FAILURE() << "cannot hold a port";
    return;
  }
  socklen_t len = sizeof(addr);
  getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

// The descriptor is negative if no socket could be created; otherwise closing it frees the port.
BusyPort::~BusyPort() {
  if (fd_ >= 0) close(fd_);
}

// The {port} mark is passed on for ScratchService to fill in. The stub uses the running process's
// channel, so service_ must be declared before stub_ in the class, as members are initialized in
// declaration order.
HttpService::HttpService(const db::testing::TestServer& server, const std::string& sections)
    : service_(server, "Name: metrics\nListenOn: 127.0.0.1:{port}\n" + sections +
                           (sections.empty() || sections.ends_with('\n') ? "" : "\n")),
      stub_(pb::QuarnelCenter::NewStub(service_.process().Channel())) {}

// Rereads both streams in full on each call and returns records as level, space, content, for
// example "info Starting dev http server at :6060". Standard output comes first, so the order
// across the two streams is not by time.
std::vector<std::string> HttpService::LogLines() {
  std::vector<std::string> lines;
  for (const std::string& text : {service_.child().Stdout(), service_.child().Stderr()}) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("{")) continue;  // the banner, SQL log records
      // Parsing without exceptions: a record caught half written is skipped and can be found by a
      // later call.
      auto json = nlohmann::json::parse(line, nullptr, false);
      if (json.is_discarded() || !json.contains("content")) continue;
      lines.push_back(json.value("level", "") + " " + json.value("content", ""));
    }
  }
  return lines;
}

// The text may span level and content, as in "error listen tcp". The logs are read at least once,
// even with a zero timeout.
bool HttpService::WaitForLog(const std::string& text, std::chrono::seconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  do {
    for (const std::string& line : LogLines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

grpc::Status HttpService::SearchTv(const std::string& name) {
  grpc::ClientContext ctx;
  // Makes a server that never answers show up as a failed status instead of blocking the test.
  ctx.set_deadline(std::chrono::system_clock::now() + 10s);
  pb::SearchTvReq req;
  req.set_tvname(name);
  pb::SearchTvReplay reply;
  return stub_->SearchTv(&ctx, req, &reply);
}

std::string BothHttpSections(int agent, int dev) {
  return "Prometheus:\n  Host: 127.0.0.1\n  Port: " + std::to_string(agent) +
         "\nDevServer:\n  Port: " + std::to_string(dev) + "\n";
}

// Any HTTP answer counts, including the 404 that the metrics agent gives for this path.
bool WaitForHttp(int port, std::chrono::seconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  do {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(1);
    if (client.Get("/")) return true;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

OwnPrometheus::OwnPrometheus(const std::vector<std::string>& targets) : dir_("quarnel-prometheus") {
  std::string script = std::string(QUARNEL_SOURCE_DIR) + "/scripts/testenv/prometheus.sh";
  // Output through a file: the server started in the background must not hold a pipe open.
  std::string cmd = "bash '" + script + "' start '" + dir_.path() + "'";
  for (const std::string& t : targets) cmd += " '" + t + "'";
  cmd += " >'" + dir_.path() + "/script.out' 2>&1 </dev/null";
  int rc = std::system(cmd.c_str());
  std::string out = ReadFile(dir_.path() + "/script.out");
  const std::string key = "QUARNEL_PROMETHEUS_ADDR=127.0.0.1:";
  // Both a zero exit code and the address line are required; otherwise port_ keeps its initial
  // value. atoi stops at the first character after the digits.
  if (size_t at = out.find(key); rc == 0 && at != std::string::npos) {
    port_ = std::atoi(out.c_str() + at + key.size());
  }
  if (port_ == 0 && std::getenv("QUARNEL_REQUIRE_TESTENV") != nullptr) {
    ADD_FAILURE() << "QUARNEL_REQUIRE_TESTENV is set but Prometheus did not start:\n" << out;
  }
}

OwnPrometheus::~OwnPrometheus() {
  // The stop command runs even after a failed start. The folder still exists here, because dir_ is
  // destroyed after this body.
  std::string cmd = "bash '" + std::string(QUARNEL_SOURCE_DIR) +
                    "/scripts/testenv/prometheus.sh' stop '" + dir_.path() +
                    "' >/dev/null 2>&1 </dev/null";
  (void)std::system(cmd.c_str());
}

// The expression is percent-encoded, since braces and quotes can't stand in a URL. An unreachable
// server, unreadable JSON and a refused query all give an empty array, the same as no matching
// series.
nlohmann::json OwnPrometheus::Query(const std::string& promql) {
  HttpReply reply = Http("127.0.0.1", port_, "GET",
                         httplib::append_query_params("/api/v1/query", {{"query", promql}}));
  auto json = nlohmann::json::parse(reply.body, nullptr, false);
  if (json.is_discarded() || json.value("status", "") != "success") return nlohmann::json::array();
  return json["data"]["result"];
}

// Waits for exactly the given number of series, each at or above the minimum. On timeout the last
// result is returned whether or not it meets the condition.
nlohmann::json OwnPrometheus::WaitFor(const std::string& promql, size_t series, double at_least,
                                      std::chrono::seconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  nlohmann::json result;
  do {
    result = Query(promql);
    bool all = result.size() == series;
    for (const auto& s : result) {
      // Prometheus gives a sample as a pair of timestamp and value, with the value as a string,
      // hence the conversion.
      all = all && std::stod(s["value"][1].get<std::string>()) >= at_least;
    }
    if (all) return result;
    std::this_thread::sleep_for(200ms);
  } while (std::chrono::steady_clock::now() < end);
  return result;
}

}  // namespace quarnel::testing
