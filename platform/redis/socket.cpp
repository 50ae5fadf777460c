#include "platform/redis/socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/redis/resolver.h"

namespace quarnel::redis {

Socket::~Socket() {
  if (fd_ >= 0) close(fd_);
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

std::string OpText(std::string_view op, const Endpoint& ep) {
  std::string out(op);
  out += " tcp ";
  out += ep.ToString();
  return out;
}

Error SystemError(std::string_view what, int err) {
  Error::Kind kind = err == ETIMEDOUT ? Error::Kind::kTimeout : Error::Kind::kIo;
  return Error(kind, std::string(what) + ": " + std::strerror(err));
}

Error WaitReady(int fd, short events, Deadline deadline, std::string_view what) {
  for (;;) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Error(Error::Kind::kTimeout, std::string(what) + ": i/o timeout");
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    if (n > 0) return {};  // ready, or an error condition the next call will report
    if (n < 0 && errno != EINTR) return SystemError(what, errno);
  }
}

namespace {

// Connects `fd` to `addr`, waiting for the handshake by `deadline`.
Error ConnectOne(int fd, const ResolvedAddress& addr, Deadline deadline, std::string_view what) {
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr.addr), addr.len) == 0) return {};
  if (errno != EINPROGRESS) return SystemError(std::string(what) + ": connect", errno);
  if (Error err = WaitReady(fd, POLLOUT, deadline, what)) return err;
  int so_error = 0;
  socklen_t len = sizeof(so_error);
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) so_error = errno;
  if (so_error != 0) return SystemError(std::string(what) + ": connect", so_error);
  return {};
}

// No Nagle delay (commands are small and wait for their reply), and TCP keep-alive probes
// after 10 s without traffic, 5 s apart: a connection kept in a pool whose server vanished
// without a word (a dropped network path, a host gone) fails within about 20 s instead of
// looking idle and healthy until a command is sent on it.
void SetOptions(int fd) {
  int one = 1, idle = 10, interval = 5, probes = 2;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof(probes));
}

}  // namespace

Result<Socket> DialTcp(const Endpoint& ep, Deadline deadline) {
  const std::string what = OpText("dial", ep);
  auto found = Resolve(ep, deadline, what);
  if (!found.ok()) return found.error();
  Error last;
  for (const ResolvedAddress& a : found.value()) {
    Socket s(socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (s.fd() < 0) {
      last = SystemError(what + ": socket", errno);
      continue;
    }
    last = ConnectOne(s.fd(), a, deadline, what);
    if (last.ok()) {
      SetOptions(s.fd());
      return s;
    }
    if (last.kind() == Error::Kind::kTimeout) break;  // no time left for another address
  }
  return last;
}

}  // namespace quarnel::redis
