// Connections of one client, kept open between commands: at most a few idle ones per
// server, re-made when the one taken turns out closed or an exchange on it fails.
//
// Thread-safe. A connection is used by one caller at a time: taken with Get, given back
// with Put. Callers beyond the idle bound get connections of their own, closed when given
// back.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/redis/connection.h"
#include "platform/redis/tls.h"

namespace quarnel::redis {

class ConnectionPool {
 public:
  ConnectionPool(std::shared_ptr<const TlsContext> tls, std::string password, size_t max_idle,
                 std::chrono::nanoseconds dial_timeout);

  // An idle connection to `ep` that can still carry a command, or a new one, opened (and
  // authenticated) by the earlier of `deadline` and now plus the dial limit.
  Result<std::unique_ptr<Connection>> Get(const Endpoint& ep, Deadline deadline);
  // Gives back a connection after use. A broken one, or one beyond the idle bound of its
  // server, is closed.
  void Put(std::unique_ptr<Connection> conn);

 private:
  // Constant after construction.
  const std::shared_ptr<const TlsContext> tls_;  // null without TLS
  const std::string password_;
  const size_t max_idle_;
  const std::chrono::nanoseconds dial_timeout_;

  std::mutex mu_;
  // Idle connections by server address ("host:port"), most recently used last.
  std::map<std::string, std::vector<std::unique_ptr<Connection>>> idle_;  // guarded by mu_
};

}  // namespace quarnel::redis
