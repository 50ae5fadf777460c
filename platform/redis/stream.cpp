/*
 * Connects to a server and returns a stream, plain over the socket or TLS when a context is given.
 * The plain stream tries send or recv first and polls only when the non-blocking socket would
 * block, so an expired deadline does not fail an operation that can proceed at once.
 */
#include "platform/redis/stream.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "platform/redis/tls.h"

namespace quarnel::redis {
namespace {

class PlainStream final : public Stream {
 public:
  PlainStream(Socket socket, const Endpoint& ep)
      : socket_(std::move(socket)),
        read_what_(OpText("read", ep)),
        write_what_(OpText("write", ep)) {}

  Error Write(std::string_view data, Deadline deadline) override {
    // send may take only part of the data: if it takes 4 of 10 bytes, the view shrinks to the last
    // 6 and the loop goes on. EINTR matches no branch and simply retries.
    while (!data.empty()) {
      // MSG_NOSIGNAL: a server that has gone must be an error, not a SIGPIPE.
      ssize_t n = send(socket_.fd(), data.data(), data.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        data.remove_prefix(static_cast<size_t>(n));
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (Error err = WaitReady(socket_.fd(), POLLOUT, deadline, write_what_)) return err;
      } else if (errno != EINTR) {
        return SystemError(write_what_, errno);
      }
    }
    return {};
  }

  Result<size_t> Read(char* buf, size_t cap, Deadline deadline) override {
    for (;;) {
      ssize_t n = recv(socket_.fd(), buf, cap, 0);
      if (n > 0) return static_cast<size_t>(n);
      // recv also returns 0 for a zero `cap`, so callers must offer room for at least one byte.
      if (n == 0) return Error(Error::Kind::kIo, read_what_ + ": connection closed by the server");
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (Error err = WaitReady(socket_.fd(), POLLIN, deadline, read_what_)) return err;
      } else if (errno != EINTR) {
        return SystemError(read_what_, errno);
      }
    }
  }

  bool StillIdle() override {
    // Nothing may arrive on an idle connection: readable means closed or out of step.
    pollfd p{socket_.fd(), POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  }

 private:
  Socket socket_;
  const std::string read_what_;
  const std::string write_what_;
};

}  // namespace

Result<std::unique_ptr<Stream>> Dial(const Endpoint& ep, const TlsContext* tls, Deadline deadline) {
  auto socket = DialTcp(ep, deadline);
  if (!socket.ok()) return socket.error();
  // The handshake gets the same deadline, so it has only the time that connecting left over.
  if (tls != nullptr) return StartTls(*tls, std::move(socket).value(), ep, deadline);
  return std::unique_ptr<Stream>(std::make_unique<PlainStream>(std::move(socket).value(), ep));
}

}  // namespace quarnel::redis
