// The front of the HTTP servers over real sockets: requests gathered whole and answered by
// the library, keep-alive and pipelining, the interim answer to a waiting body, refusals
// before reading, and slow or silent clients that cannot keep others out.
#include "frame/http/http_front.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace quarnel::frame::http {
namespace {

using namespace std::chrono_literals;

class HttpFrontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello", "text/plain");
    });
    server_.Get("/streamed", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(6, "text/plain",
                               [](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(std::string("abcdef").substr(offset, 3).data(),
                                                   std::min<size_t>(length, 3));
                               });
    });
    server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.body, "text/plain");
    });
    // Answers every method, as the servers' route tables do.
    server_.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
      if (req.path != "/method") return httplib::Server::HandlerResponse::Unhandled;
      res.set_content(req.method, "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    });
    UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener.get(), 128), 0);
    socklen_t length = sizeof(address);
    getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);

    FrontLimits limits;
    limits.request_limit = 600ms;
    limits.idle_limit = 1000ms;
    limits.max_connections = 8;
    limits.max_head = 1024;
    limits.max_body = 64;
    listener_view_.Reset(dup(listener.get()));
    front_ = std::make_unique<HttpFront>(std::move(listener), server_, workers_, limits);
    runner_ = std::thread([this] { front_->Run(); });
  }
  void TearDown() override {
    if (!front_) return;
    front_->Stop();
    runner_.join();
    front_.reset();
  }

  UniqueFd Connect() const {
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    return fd;
  }

  // Connects and waits until the front has accepted the connection, so that connections
  // made one after another reach the front in that order.
  UniqueFd ConnectAccepted() const {
    UniqueFd fd = Connect();
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (NotYetAccepted() > 0 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(NotYetAccepted(), 0u);
    return fd;
  }

  // The connections waiting in the listener's accept queue (for a listening socket the
  // kernel reports its backlog as the "unacknowledged" count).
  uint32_t NotYetAccepted() const {
    tcp_info info{};
    socklen_t length = sizeof(info);
    if (getsockopt(listener_view_.get(), IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return 0;
    return info.tcpi_unacked;
  }

  // True when nothing has arrived on `fd` and the peer has not closed it.
  static bool Quiet(const UniqueFd& fd) {
    pollfd p{fd.get(), POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  }

  static void Send(const UniqueFd& fd, const std::string& text) {
    ASSERT_EQ(send(fd.get(), text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
  }

  // What arrives until the peer closes, `until` appears, or `limit` passes; `closed` tells
  // whether the peer closed.
  static std::string Read(const UniqueFd& fd, const std::string& until = {},
                          std::chrono::milliseconds limit = 3000ms, bool* closed = nullptr) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (closed) *closed = false;
    while (until.empty() || got.find(until) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd.get(), POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) break;
      char buffer[4096];
      ssize_t n = recv(fd.get(), buffer, sizeof(buffer), 0);
      if (n <= 0) {
        if (closed) *closed = true;
        break;
      }
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

  static int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  RequestServer server_;
  Executor workers_{"front-test", 4};
  UniqueFd listener_view_;  // the front's listener, to read its accept queue
  std::unique_ptr<HttpFront> front_;
  std::thread runner_;
  int port_ = 0;
};

const std::string kGet = "GET /hello HTTP/1.1\r\nHost: t\r\n\r\n";
const std::string kGetAndClose = "GET /hello HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";

TEST_F(HttpFrontTest, KeptAliveAndPipelinedRequestsAreAnsweredInOrder) {
  UniqueFd fd = Connect();
  Send(fd, kGet);
  std::string first = Read(fd, "hello");
  EXPECT_EQ(first.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << first;
  EXPECT_NE(first.find("Keep-Alive:"), std::string::npos) << first;

  // Two requests in one write, the second one split: both answered, then closed as asked.
  Send(fd, kGet + kGetAndClose.substr(0, 10));
  std::this_thread::sleep_for(50ms);
  Send(fd, kGetAndClose.substr(10));
  bool closed = false;
  std::string rest = Read(fd, {}, 3000ms, &closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(Count(rest, "HTTP/1.1 200 OK"), 2) << rest;
  EXPECT_EQ(Count(rest, "hello"), 2) << rest;

  // A body the library streams from a provider.
  UniqueFd streamed = Connect();
  Send(streamed, "GET /streamed HTTP/1.1\r\nHost: t\r\n\r\n");
  std::string answer = Read(streamed, "abcdef");
  EXPECT_NE(answer.find("\r\n\r\nabcdef"), std::string::npos) << answer;
}

TEST_F(HttpFrontTest, AWaitingBodyGetsOneInterimAnswer) {
  UniqueFd fd = Connect();
  Send(fd, "POST /echo HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  EXPECT_EQ(Read(fd, "\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  Send(fd, "howdy");
  std::string answer = Read(fd, "howdy");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;

  // A body sent at once with the head: no interim answer at all.
  UniqueFd eager = Connect();
  Send(eager,
       "POST /echo HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nhi");
  std::string whole = Read(eager, "\r\n\r\nhi");
  EXPECT_EQ(whole.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << whole;
  EXPECT_EQ(Count(whole, "100 Continue"), 0) << whole;
}

TEST_F(HttpFrontTest, RequestsBeyondTheLimitsAreRefusedBeforeTheyAreRead) {
  const struct {
    std::string request;
    std::string status;
  } cases[] = {
      {"GET /" + std::string(2000, 'a') + " HTTP/1.1\r\n", "431"},
      {"POST /echo HTTP/1.1\r\nContent-Length: 65\r\n\r\n", "413"},
      {"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "411"},
      {"POST /echo HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", "400"},
  };
  for (const auto& c : cases) {
    UniqueFd fd = Connect();
    Send(fd, c.request);
    bool closed = false;
    std::string answer = Read(fd, {}, 3000ms, &closed);
    EXPECT_EQ(answer.rfind("HTTP/1.1 " + c.status + " ", 0), 0u) << answer;
    EXPECT_TRUE(closed) << c.status;
  }
}

// The library parses only the methods it knows: any other method reaches the handlers all
// the same, under its own name.
TEST_F(HttpFrontTest, EveryMethodReachesTheHandlersUnderItsOwnName) {
  for (std::string method : {"GET", "TRACE", "CONNECT", "FOO", "get", "M-SEARCH", "PROPFIND"}) {
    UniqueFd fd = Connect();
    Send(fd, method + " /method HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    std::string answer = Read(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << method << ": " << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\n" + method)) << answer;
  }
  // Not a method at all: the library's own 400 (which keeps the connection).
  UniqueFd malformed = Connect();
  Send(malformed, "FO(O /method HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(Read(malformed, "\r\n\r\n").rfind("HTTP/1.1 400 ", 0), 0u);

  // A stand-in of another length: the request's body, and the request after it, stay where
  // they were.
  UniqueFd fd = Connect();
  Send(fd, "VERSION-CONTROL /method HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc" +
               kGetAndClose);
  std::string answers = Read(fd);
  EXPECT_EQ(Count(answers, "HTTP/1.1 200 OK"), 2) << answers;
  EXPECT_NE(answers.find("\r\n\r\nVERSION-CONTROL"), std::string::npos) << answers;
  EXPECT_TRUE(answers.ends_with("\r\n\r\nhello")) << answers;
}

// More slow senders than there are workers: none of them holds a worker, so another client
// is answered at once, and each of them is sent away when its time for a request is up.
TEST_F(HttpFrontTest, SlowSendersNeitherHoldWorkersNorKeepOthersOut) {
  std::vector<UniqueFd> slow;
  for (int i = 0; i < 7; ++i) {
    slow.push_back(Connect());
    Send(slow.back(), "GET /hello HTTP/1.1\r\n");
  }
  std::atomic<bool> stop{false};
  std::thread dribbler([&] {
    while (!stop.load()) {
      for (const UniqueFd& fd : slow) (void)send(fd.get(), "X", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(50ms);
    }
  });
  UniqueFd other = Connect();
  Send(other, kGetAndClose);
  std::string answer = Read(other, "hello");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  // Answered while every slow sender still waits: none of them held a worker until its
  // request limit sent it away.
  for (const UniqueFd& fd : slow) EXPECT_TRUE(Quiet(fd));

  for (const UniqueFd& fd : slow) {
    bool closed = false;
    std::string sent_away = Read(fd, {}, 3000ms, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(sent_away.rfind("HTTP/1.1 408 ", 0), 0u) << sent_away;
  }
  stop.store(true);
  dribbler.join();
}

// Connections that send nothing: a full front closes the one that waited longest to take a
// new one, and every silent connection is closed after the idle limit.
TEST_F(HttpFrontTest, SilentConnectionsMakeRoomAndLapse) {
  std::vector<UniqueFd> silent;
  for (int i = 0; i < 8; ++i) silent.push_back(ConnectAccepted());
  UniqueFd late = Connect();
  Send(late, kGet);
  EXPECT_NE(Read(late, "hello").find("hello"), std::string::npos);

  bool closed = false;
  Read(silent[0], {}, 3000ms, &closed);
  EXPECT_TRUE(closed) << "the longest waiting connection makes room";
  Read(silent[1], {}, 50ms, &closed);
  EXPECT_FALSE(closed);

  for (size_t i = 1; i < silent.size(); ++i) {
    Read(silent[i], {}, 5000ms, &closed);
    EXPECT_TRUE(closed) << i;
  }
}

}  // namespace
}  // namespace quarnel::frame::http
