// One connection to one Redis server: a stream (TCP or TLS), the decoder of its replies,
// and AUTH sent once when it opens.
//
// Not thread-safe: a connection serves one caller at a time (the pool hands it out).
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/redis/address.h"
#include "platform/redis/error.h"
#include "platform/redis/resp.h"
#include "platform/redis/stream.h"

namespace quarnel::redis {

class TlsContext;

using Command = std::span<const std::string_view>;

class Connection {
 public:
  // Dials `ep` (over TLS when `tls` is set) and, when `password` is not empty, sends
  // AUTH with it; all by `deadline`. A refused password is the server's error reply
  // ("WRONGPASS ..."), never with the password in it.
  static Result<std::unique_ptr<Connection>> Open(const Endpoint& ep, const TlsContext* tls,
                                                  const std::string& password, Deadline deadline);

  // Sends `commands` in one write and reads one reply for each, in order, by `deadline`.
  // Error replies are replies here; an error result means the exchange failed, and leaves
  // the connection broken.
  Result<std::vector<Reply>> Exchange(std::span<const Command> commands, Deadline deadline);
  // One command, one reply.
  Result<Reply> Do(Command command, Deadline deadline);

  // True once an exchange has failed: the connection is out of step and must be closed.
  bool broken() const { return broken_; }
  // For a connection that waited in a pool: whether it can still carry a command.
  bool StillIdle() { return !broken_ && stream_->StillIdle(); }
  const Endpoint& endpoint() const { return endpoint_; }

 private:
  Connection(Endpoint ep, std::unique_ptr<Stream> stream)
      : endpoint_(std::move(ep)), stream_(std::move(stream)) {}

  const Endpoint endpoint_;
  std::unique_ptr<Stream> stream_;
  ReplyReader reader_;
  bool broken_ = false;
};

}  // namespace quarnel::redis
