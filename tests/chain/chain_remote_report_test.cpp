// The remote report against an endpoint whose TLS handshake never completes, while calls run
// through the real server under a 100 ms limit: the report's whole-exchange limit ends the
// exchange without holding up the process's timer thread, on which every call deadline
// waits.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "frame/core/timer_queue.h"
#include "frame/stat/remote_report.h"
#include "tests/chain/chain_testing.h"

namespace quarnel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A loopback HTTPS endpoint that accepts one connection and answers the client's hello with
// the header of a 16 KB handshake record, then one byte of its body every 100 ms: the
// handshake waits for the rest, each byte well within any read timeout, and never ends.
// It trickles for `length` at most, then closes.
class TricklingTlsEndpoint {
 public:
  explicit TricklingTlsEndpoint(Clock::duration length)
      : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on a loopback port";
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, length] { Serve(length); });
  }
  ~TricklingTlsEndpoint() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);  // ends a waiting accept
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/report"; }

 private:
  void Serve(Clock::duration length) {
    int conn = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) return;
    const auto until = Clock::now() + length;
    const unsigned char header[] = {0x16, 0x03, 0x03, 0x40, 0x00};
    bool open = send(conn, header, sizeof header, MSG_NOSIGNAL) == sizeof header;
    while (open && !stop_ && Clock::now() < until) {
      std::this_thread::sleep_for(100ms);
      const char byte = 0;
      open = send(conn, &byte, 1, MSG_NOSIGNAL) == 1;
    }
    close(conn);
  }

  int fd_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(ChainRemoteReportTest, AHandshakeThatNeverEndsHoldsUpNoCallDeadline) {
  std::mutex mu;
  std::vector<frame::Duration> slow;  // guarded by mu
  frame::TimerQueue::ReportSlowCallbacks(50ms, [&](frame::Duration took) {
    std::lock_guard lock(mu);
    slow.push_back(took);
  });
  frame::RpcServerConf conf = DefaultServerConf();
  conf.Timeout = 100;
  conf.Middlewares.Breaker = false;  // every call ends at its limit, on purpose
  TestServer server(conf);
  auto stub = server.Stub();
  // Trickles well past the report's 5 s limit: the limit, not the endpoint, must end it.
  TricklingTlsEndpoint endpoint(10s);

  std::atomic<bool> done{false};
  frame::Error sent;
  const auto start = Clock::now();
  Clock::duration report_took{};
  std::thread report([&] {
    sent = frame::stat::PostReport(endpoint.Url(), frame::stat::RequestReport{});
    report_took = Clock::now() - start;
    done = true;
  });
  // Calls whose handler answers after 300 ms: each ends at its 100 ms limit, which the
  // timer thread enforces.
  Clock::duration longest{};
  int calls = 0;
  while (!done) {
    const auto called = Clock::now();
    grpc::Status status = SearchTv(*stub, "sleep:300:ok");
    longest = std::max(longest, Clock::now() - called);
    ++calls;
    EXPECT_EQ(status.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED) << status.error_message();
  }
  report.join();
  frame::TimerQueue::ReportSlowCallbacks(0ms, nullptr);
  server.center().WaitAllAnswered();

  EXPECT_NE(sent.text().find("exchange exceeded 5s"), std::string::npos) << sent.text();
  EXPECT_LT(report_took, 6s);
  EXPECT_GT(calls, 10);
  // A 100 ms limit, with room for a busy machine; a held-up timer thread costs seconds.
  EXPECT_LT(longest, 1s);
  std::lock_guard lock(mu);
  EXPECT_TRUE(slow.empty()) << slow.size() << " slow timer callbacks, the first took "
                            << std::chrono::duration<double>(slow.front()).count() << " s";
  std::printf("report cut after %.2f s; %d calls meanwhile, the longest %.0f ms\n",
              std::chrono::duration<double>(report_took).count(), calls,
              std::chrono::duration<double, std::milli>(longest).count());
}

}  // namespace
}  // namespace quarnel::testing
