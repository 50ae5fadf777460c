// TCP sockets with time limits: a non-blocking connect bounded by a deadline, and the wait
// for readiness that every read and write of a connection goes through.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/redis/address.h"
#include "platform/redis/error.h"

namespace quarnel::redis {

using Deadline = std::chrono::steady_clock::time_point;

// Owns a socket descriptor; -1 is none.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket();
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Connects a non-blocking TCP socket (no Nagle delay, TCP keep-alive on) to `ep` by
// `deadline`, the host-name lookup included, trying each address the host resolves to in
// turn. Errors read "dial tcp <addr>: <cause>".
Result<Socket> DialTcp(const Endpoint& ep, Deadline deadline);

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT). A passed deadline is a kTimeout
// error "<what>: i/o timeout", where `what` names the operation ("read tcp 127.0.0.1:6379").
Error WaitReady(int fd, short events, Deadline deadline, std::string_view what);

// "<op> tcp <addr>", the beginning of every error text about a connection.
std::string OpText(std::string_view op, const Endpoint& ep);

// The error for a failed system call: "<what>: <strerror(err)>"; kTimeout for ETIMEDOUT.
Error SystemError(std::string_view what, int err);

}  // namespace quarnel::redis
