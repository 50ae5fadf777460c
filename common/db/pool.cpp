/*
 * Acquire lends the newest idle connection or opens another, and the Lease destructor hands it to
 * Return, which keeps or closes it. idle_ and open_ are touched only under mu_, while opening,
 * probing and closing happen outside it.
 */
#include "common/db/pool.h"

#include "common/db/client_library.h"

namespace quarnel::db {

Lease::~Lease() {
  // A moved-from lease holds null, so a connection is returned once.
  if (conn_) pool_->Return(std::move(conn_), broken_);
}

frame::Result<Lease> Pool::Acquire(Strategy strategy) {
  EnsureClientThread();
  while (strategy == Strategy::kCachedOrNew) {
    std::unique_ptr<Connection> conn;
    {
      frame::MutexLock lock(mu_);
      if (idle_.empty()) break;
      conn = std::move(idle_.back());
      idle_.pop_back();
    }
    if (!dsn_.check_conn_liveness || !conn->LooksClosed())
      return Lease(this, std::move(conn), true);
    conn.reset();  // closed outside the lock
    frame::MutexLock lock(mu_);
    // Taking it off the idle list left open_ unchanged, so a dropped connection is subtracted here
    // before the next one is tried.
    --open_;
  }
  frame::Result<std::unique_ptr<Connection>> conn = Connection::Open(dsn_);
  if (!conn.ok()) return conn.error();
  {
    frame::MutexLock lock(mu_);
    ++open_;
  }
  return Lease(this, std::move(conn).value(), false);
}

void Pool::Return(std::unique_ptr<Connection> conn, bool broken) {
  {
    frame::MutexLock lock(mu_);
    if (!broken && idle_.size() < max_idle_) {
      idle_.push_back(std::move(conn));
      return;
    }
    // Reached when the connection is broken or the idle list is full, such as a third one with a
    // bound of 2.
    --open_;
  }
  conn.reset();  // closing talks to the server: not under the lock
}

PoolStats Pool::Stats() const {
  frame::MutexLock lock(mu_);
  return PoolStats{open_, static_cast<int>(idle_.size())};
}

}  // namespace quarnel::db
