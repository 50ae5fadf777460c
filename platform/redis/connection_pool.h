// Connections of one client, kept open between commands: at most a few idle ones per
// server, each for a limited time, re-made when the one taken turns out closed or an
// exchange on it fails.
//
// Thread-safe. A connection is used by one caller at a time: taken with Get, given back
// with Put. Callers beyond the idle bound get connections of their own, closed when given
// back.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/redis/connection.h"
#include "platform/redis/tls.h"
#include "platform/sync/mutex.h"

namespace quarnel::redis {

class ConnectionPool {
 public:
  ConnectionPool(std::shared_ptr<const TlsContext> tls, std::string password, size_t max_idle,
                 std::chrono::nanoseconds max_idle_age);

  // An idle connection to `ep` that can still carry a command and has waited less than
  // the idle age, or a new one, opened (and authenticated) by `deadline`.
  Result<std::unique_ptr<Connection>> Get(const Endpoint& ep, Deadline deadline);
  // Gives back a connection after use. A broken one, or one beyond the idle bound of its
  // server, is closed.
  void Put(std::unique_ptr<Connection> conn);
  // Closes the idle connections to `ep`: after one of them failed (a silent network drop,
  // a restart), the others, as old, are unlikely to fare better, and each would cost a
  // command its time.
  void Forget(const Endpoint& ep);

 private:
  using Clock = std::chrono::steady_clock;
  struct Idle {
    std::unique_ptr<Connection> conn;
    Clock::time_point since;
  };

  // Constant after construction.
  const std::shared_ptr<const TlsContext> tls_;  // null without TLS
  const std::string password_;
  const size_t max_idle_;
  const Clock::duration max_idle_age_;

  sync::Mutex mu_;
  // Idle connections by server address ("host:port"), most recently used last.
  std::map<std::string, std::vector<Idle>> idle_ ABSL_GUARDED_BY(mu_);
};

}  // namespace quarnel::redis
