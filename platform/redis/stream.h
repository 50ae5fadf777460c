// A connected byte stream to a Redis server, over TCP or over TLS, whose every read and
// write is bounded by a deadline.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/redis/address.h"
#include "platform/redis/error.h"
#include "platform/redis/socket.h"

namespace quarnel::redis {

class TlsContext;

class Stream {
 public:
  virtual ~Stream() = default;

  // Writes all of `data`. Any error leaves the stream unusable.
  virtual Error Write(std::string_view data, Deadline deadline) = 0;
  // Reads at least one byte into `buf`. The server closing the stream is a kIo error. Any
  // error leaves the stream unusable.
  virtual Result<size_t> Read(char* buf, size_t cap, Deadline deadline) = 0;
  // For a stream that waited unused: true when it can still carry a command, false when the
  // server has closed it or sent something nobody asked for.
  virtual bool StillIdle() = 0;
};

// Connects to `ep` by `deadline`; with `tls`, makes the TLS handshake too, verifying the
// server's certificate against the context's trust store and the host name or IP address
// of `ep`.
Result<std::unique_ptr<Stream>> Dial(const Endpoint& ep, const TlsContext* tls, Deadline deadline);

}  // namespace quarnel::redis
