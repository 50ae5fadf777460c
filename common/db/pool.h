// The connection pool of one handle: no cap on open connections, at most a fixed number of
// idle ones (`kMaxIdle` unless the handle is opened with another), no lifetime or idle-time
// limits. Safe for concurrent use.
#pragma once

#include <memory>
#include <vector>

#include "common/db/connection.h"
#include "common/db/dsn.h"
#include "frame/base/mutex.h"
#include "frame/core/result.h"

namespace quarnel::db {

inline constexpr size_t kMaxIdle = 2;

struct PoolStats {
  int open = 0;  // connections that exist: idle plus lent out
  int idle = 0;
};

class Pool;

// A connection lent out by the pool; goes back when the lease ends (or is closed when it
// was marked broken or the pool already holds enough idle connections).
class Lease {
 public:
  Lease(Pool* pool, std::unique_ptr<Connection> conn, bool reused)
      : pool_(pool), conn_(std::move(conn)), reused_(reused) {}
  Lease(Lease&&) = default;
  Lease& operator=(Lease&&) = delete;
  ~Lease();

  Connection& conn() { return *conn_; }
  // The connection had served earlier statements (it came from the idle list).
  bool reused() const { return reused_; }
  // The connection must not be used again.
  void MarkBroken() { broken_ = true; }

 private:
  Pool* pool_;
  std::unique_ptr<Connection> conn_;
  bool reused_;
  bool broken_ = false;
};

class Pool {
 public:
  enum class Strategy { kCachedOrNew, kAlwaysNew };

  // `dsn` must outlive the pool. A connection handed back while `max_idle` are idle closes.
  explicit Pool(const Dsn& dsn, size_t max_idle = kMaxIdle) : dsn_(dsn), max_idle_(max_idle) {}
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // An idle connection that still looks alive (with kCachedOrNew), else a new one.
  frame::Result<Lease> Acquire(Strategy strategy);
  PoolStats Stats() const;

 private:
  friend class Lease;
  void Return(std::unique_ptr<Connection> conn, bool broken);

  const Dsn& dsn_;
  const size_t max_idle_;
  mutable frame::Mutex mu_;
  std::vector<std::unique_ptr<Connection>> idle_ ABSL_GUARDED_BY(mu_);  // newest last
  int open_ ABSL_GUARDED_BY(mu_) = 0;
};

}  // namespace quarnel::db
