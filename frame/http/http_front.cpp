#include "frame/http/http_front.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "frame/http/request_framing.h"

namespace quarnel::frame::http {

// Socket deadlines are real time: they bound what a peer may cost, whatever clock the
// process's own timers run on.
using SteadyClock = std::chrono::steady_clock;

struct HttpFront::Connection {
  UniqueFd fd;
  std::string bytes;  // received and not yet answered
  SteadyClock::time_point waiting_since;
  bool continued = false;    // the interim "100 Continue" went out for the request gathered
  bool peer_closed = false;  // the client sends nothing more
  size_t answered = 0;
};

namespace {

constexpr auto kSweepInterval = std::chrono::milliseconds(50);
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

// One attempt to send a short text on a non-blocking socket: answers that refuse a request
// must not make the waiting thread wait.
void SendOnce(int fd, std::string_view text) {
  (void)send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

std::string RefusalFor(int status) {
  std::string reason;
  switch (status) {
    case 400:
      reason = "Bad Request";
      break;
    case 408:
      reason = "Request Timeout";
      break;
    case 411:
      reason = "Length Required";
      break;
    case 413:
      reason = "Payload Too Large";
      break;
    case 431:
      reason = "Request Header Fields Too Large";
      break;
    default:
      reason = "Service Unavailable";
      break;
  }
  std::string body = std::to_string(status) + " " + reason + "\n";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

void AddressOf(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  auto* sa = reinterpret_cast<sockaddr*>(&address);
  if ((peer ? getpeername(fd, sa, &length) : getsockname(fd, sa, &length)) != 0) return;
  std::array<char, NI_MAXHOST> host{};
  std::array<char, NI_MAXSERV> service{};
  if (getnameinfo(sa, length, host.data(), host.size(), service.data(), service.size(),
                  NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    ip = host.data();
    port = std::atoi(service.data());
  }
}

// The methods the HTTP library parses: it answers a request line with any other 400.
bool LibraryParses(std::string_view method) {
  static constexpr std::string_view kParsed[] = {"GET",     "HEAD",    "POST",  "PUT",   "DELETE",
                                                 "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};
  return std::find(std::begin(kParsed), std::end(kParsed), method) != std::end(kParsed);
}

// A method as HTTP defines it: one or more token characters.
bool IsToken(std::string_view text) {
  constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kMarks.find(c) != std::string_view::npos;
  });
}

// Puts a method the library parses in place of one it does not, in the request at the
// start of `bytes` (whose head is complete), and moves `size` with it. Returns the
// request's own method, or empty when it is left as it is.
std::string StandInForMethod(std::string& bytes, size_t& size) {
  constexpr std::string_view kStandIn = "GET";
  const std::string_view line = std::string_view(bytes).substr(0, bytes.find("\r\n"));
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return {};
  const std::string_view method = line.substr(0, space);
  if (!IsToken(method) || LibraryParses(method)) return {};
  std::string own(method);
  bytes.replace(0, space, kStandIn);
  size = size - own.size() + kStandIn.size();
  return own;
}

// A gathered request as the library's stream: reads come from the bytes the front gathered
// (the request and nothing past it), writes go to the socket, all of them within
// `write_limit` of the first (a handler may take long before it answers).
class GatheredStream final : public httplib::Stream {
 public:
  GatheredStream(int fd, std::string_view request, std::chrono::milliseconds write_limit)
      : fd_(fd), request_(request), write_limit_(write_limit) {}

  bool is_readable() const override { return read_ < request_.size(); }
  bool is_writable() const override {
    StartWriting();
    return WaitWritable();
  }

  ssize_t read(char* ptr, size_t size) override {
    const size_t n = std::min(size, request_.size() - read_);
    std::memcpy(ptr, request_.data() + read_, n);
    read_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    StartWriting();
    size_t done = 0;
    while (done < size) {
      ssize_t n = send(fd_, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitWritable()) {
        continue;
      } else {
        failed_ = true;
        return -1;
      }
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    AddressOf(fd_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    AddressOf(fd_, false, ip, port);
  }
  socket_t socket() const override { return fd_; }

  bool failed() const { return failed_; }

 private:
  void StartWriting() const {
    if (write_deadline_ == SteadyClock::time_point{}) {
      write_deadline_ = SteadyClock::now() + write_limit_;
    }
  }

  bool WaitWritable() const {
    while (true) {
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(write_deadline_ - SteadyClock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLOUT, 0};
      int ready = poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      return ready == 1 && (p.revents & POLLOUT) != 0;
    }
  }

  const int fd_;
  const std::string_view request_;
  const std::chrono::milliseconds write_limit_;
  mutable SteadyClock::time_point write_deadline_{};  // set when writing begins
  size_t read_ = 0;
  bool failed_ = false;
};

}  // namespace

HttpFront::HttpFront(UniqueFd listener, RequestServer& server, Executor& workers,
                     FrontLimits limits)
    : limits_(limits),
      listener_(std::move(listener)),
      server_(server),
      workers_(workers),
      epoll_(epoll_create1(EPOLL_CLOEXEC)),
      wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  server_.ListeningOn(listener_.get());
}

HttpFront::~HttpFront() {
  Stop();
  // Answers in progress hold this front to give their connections back.
  workers_.WaitIdle();
}

void HttpFront::Stop() {
  {
    MutexLock lock(mu_);
    stopping_ = true;
  }
  if (wake_) (void)eventfd_write(wake_.get(), 1);
}

bool HttpFront::Run() {
  if (!epoll_ || !wake_) return false;
  const int flags = fcntl(listener_.get(), F_GETFL);
  if (flags < 0 || fcntl(listener_.get(), F_SETFL, flags | O_NONBLOCK) != 0) return false;
  if (!Watch(listener_.get(), EPOLLIN) || !Watch(wake_.get(), EPOLLIN)) return false;

  std::array<epoll_event, 64> events{};
  auto last_sweep = SteadyClock::now();
  // Stop() wakes the loop through the eventfd, so the flag is read only then (a Stop() before
  // Run() left the eventfd readable).
  bool stopping = false;
  while (!stopping) {
    const int n = epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()),
                             static_cast<int>(kSweepInterval.count()));
    if (n < 0 && errno != EINTR) return false;
    for (int i = 0; i < n; ++i) {
      const int fd = events[static_cast<size_t>(i)].data.fd;
      if (fd == listener_.get()) {
        AcceptAll();
      } else if (fd == wake_.get()) {
        eventfd_t count = 0;
        (void)eventfd_read(wake_.get(), &count);
        {
          MutexLock lock(mu_);
          stopping = stopping_;
        }
        TakeReturned();
      } else if (auto it = waiting_.find(fd); it != waiting_.end()) {
        ReadFrom(ConnectionPtr(it->second));
      }
    }
    if (SteadyClock::now() - last_sweep >= kSweepInterval) {
      Sweep();
      last_sweep = SteadyClock::now();
    }
  }
  return true;
}

void HttpFront::AcceptAll() {
  while (true) {
    const int fd = accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors or memory: the listener stays readable, so stop listening to it
        // for a moment instead of spinning on it.
        (void)epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, listener_.get(), nullptr);
        accept_paused_until_ = SteadyClock::now() + kAcceptPause;
      }
      return;
    }
    int one = 1;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    if (waiting_.size() >= limits_.max_connections) {
      // Full: the connection that has waited longest makes room, so that clients that hold
      // connections open cannot keep new ones out.
      auto oldest = std::min_element(waiting_.begin(), waiting_.end(), [](auto& a, auto& b) {
        return a.second->waiting_since < b.second->waiting_since;
      });
      Drop(oldest->first);
    }
    auto connection = std::make_shared<Connection>();
    connection->fd.Reset(fd);
    Hold(connection);
  }
}

bool HttpFront::Watch(int fd, uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  return epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) == 0;
}

void HttpFront::Hold(const ConnectionPtr& connection) {
  connection->waiting_since = SteadyClock::now();
  connection->continued = false;
  if (Watch(connection->fd.get(), EPOLLIN | EPOLLRDHUP))
    waiting_[connection->fd.get()] = connection;
}

void HttpFront::Drop(int fd) {
  (void)epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
  waiting_.erase(fd);  // the descriptor closes with the connection's last holder
}

void HttpFront::ReadFrom(const ConnectionPtr& connection) {
  std::array<char, 16 * 1024> buffer{};
  const size_t most = limits_.max_head + limits_.max_body;
  // A few reads per wake-up, so that one fast sender does not starve the others; the
  // descriptor stays ready for the rest.
  for (int reads = 0; reads < 4 && connection->bytes.size() <= most; ++reads) {
    const ssize_t n = recv(connection->fd.get(), buffer.data(), buffer.size(), 0);
    if (n > 0) {
      connection->bytes.append(buffer.data(), static_cast<size_t>(n));
      if (static_cast<size_t>(n) < buffer.size()) break;
    } else if (n == 0) {
      connection->peer_closed = true;
      break;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      break;
    } else {
      Drop(connection->fd.get());
      return;
    }
  }
  Advance(connection);
}

void HttpFront::Advance(const ConnectionPtr& connection) {
  RequestFrame frame = FrameRequest(connection->bytes, limits_.max_head, limits_.max_body);
  switch (frame.kind) {
    case RequestFrame::Kind::kComplete:
      if (frame.expect_size > 0) {
        // The body is here already: the library must not send an interim answer of its own.
        connection->bytes.erase(frame.expect_line, frame.expect_size);
        frame.size -= frame.expect_size;
      }
      {
        std::string method = StandInForMethod(connection->bytes, frame.size);
        Dispatch(connection, frame.size, std::move(method));
      }
      return;
    case RequestFrame::Kind::kIncomplete:
      if (connection->peer_closed) {
        Drop(connection->fd.get());
      } else if (frame.awaits_continue && !connection->continued) {
        connection->bytes.erase(frame.expect_line, frame.expect_size);
        connection->continued = true;
        SendOnce(connection->fd.get(), "HTTP/1.1 100 Continue\r\n\r\n");
      }
      return;
    case RequestFrame::Kind::kHeadTooLarge:
      Refuse(connection, 431);
      return;
    case RequestFrame::Kind::kBodyTooLarge:
      Refuse(connection, 413);
      return;
    case RequestFrame::Kind::kLengthRequired:
      Refuse(connection, 411);
      return;
    case RequestFrame::Kind::kMalformed:
      Refuse(connection, 400);
      return;
  }
}

void HttpFront::Refuse(const ConnectionPtr& connection, int status) {
  SendOnce(connection->fd.get(), RefusalFor(status));
  Drop(connection->fd.get());
}

void HttpFront::Dispatch(const ConnectionPtr& connection, size_t size, std::string method) {
  if (workers_.Waiting() >= limits_.max_queued) {
    Refuse(connection, 503);
    return;
  }
  Drop(connection->fd.get());  // the worker holds it now
  workers_.Submit(
      [this, connection, size, method = std::move(method)] { Answer(connection, size, method); });
}

void HttpFront::Answer(const ConnectionPtr& connection, size_t size, const std::string& method) {
  const bool close_after =
      connection->peer_closed || connection->answered + 1 >= limits_.max_requests_per_connection;
  GatheredStream stream(connection->fd.get(), std::string_view(connection->bytes).substr(0, size),
                        limits_.write_limit);
  bool closed = false;
  const bool answered = server_.AnswerOne(stream, close_after, closed, method);
  ++connection->answered;
  connection->bytes.erase(0, size);
  if (!answered || closed || close_after || stream.failed()) return;  // closes it
  {
    MutexLock lock(mu_);
    if (stopping_) return;
    returned_.push_back(connection);
  }
  (void)eventfd_write(wake_.get(), 1);
}

void HttpFront::TakeReturned() {
  std::deque<ConnectionPtr> returned;
  {
    MutexLock lock(mu_);
    returned.swap(returned_);
  }
  for (const ConnectionPtr& connection : returned) {
    Hold(connection);
    // A client may have sent its next request already (pipelining).
    if (!connection->bytes.empty()) Advance(connection);
  }
}

void HttpFront::Sweep() {
  const auto now = SteadyClock::now();
  if (accept_paused_until_ != SteadyClock::time_point{} && now >= accept_paused_until_) {
    (void)Watch(listener_.get(), EPOLLIN);
    accept_paused_until_ = {};
  }
  std::vector<ConnectionPtr> expired;
  for (const auto& [fd, connection] : waiting_) {
    const auto waited = now - connection->waiting_since;
    if (connection->bytes.empty() ? waited >= limits_.idle_limit
                                  : waited >= limits_.request_limit) {
      expired.push_back(connection);
    }
  }
  for (const ConnectionPtr& connection : expired) {
    if (connection->bytes.empty()) {
      Drop(connection->fd.get());
    } else {
      Refuse(connection, 408);
    }
  }
}

}  // namespace quarnel::frame::http
