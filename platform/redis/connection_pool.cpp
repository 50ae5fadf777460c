#include "platform/redis/connection_pool.h"

namespace quarnel::redis {

ConnectionPool::ConnectionPool(std::shared_ptr<const TlsContext> tls, std::string password,
                               size_t max_idle, std::chrono::nanoseconds max_idle_age)
    : tls_(std::move(tls)),
      password_(std::move(password)),
      max_idle_(max_idle),
      max_idle_age_(std::chrono::duration_cast<Clock::duration>(max_idle_age)) {}

Result<std::unique_ptr<Connection>> ConnectionPool::Get(const Endpoint& ep, Deadline deadline) {
  const std::string key = ep.ToString();
  for (;;) {
    Idle idle;
    {
      sync::MutexLock lock(mu_);
      auto it = idle_.find(key);
      if (it == idle_.end() || it->second.empty()) break;
      idle = std::move(it->second.back());
      it->second.pop_back();
    }
    // Checked outside the lock: one poll call. A server that restarted closed the
    // connections it had, and these are dropped here instead of failing a command; one
    // that waited long may have been dropped on the way without a word.
    if (Clock::now() - idle.since < max_idle_age_ && idle.conn->StillIdle()) {
      return std::move(idle.conn);
    }
  }
  return Connection::Open(ep, tls_.get(), password_, deadline);
}

void ConnectionPool::Put(std::unique_ptr<Connection> conn) {
  if (!conn || conn->broken()) return;
  sync::MutexLock lock(mu_);
  auto& idle = idle_[conn->endpoint().ToString()];
  if (idle.size() < max_idle_) idle.push_back({std::move(conn), Clock::now()});
}

void ConnectionPool::Forget(const Endpoint& ep) {
  std::vector<Idle> dropped;
  {
    sync::MutexLock lock(mu_);
    auto it = idle_.find(ep.ToString());
    if (it == idle_.end()) return;
    dropped = std::move(it->second);
    idle_.erase(it);
  }
  // Closed outside the lock.
}

}  // namespace quarnel::redis
