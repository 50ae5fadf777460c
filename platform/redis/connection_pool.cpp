#include "platform/redis/connection_pool.h"

#include <algorithm>

namespace quarnel::redis {

ConnectionPool::ConnectionPool(std::shared_ptr<const TlsContext> tls, std::string password,
                               size_t max_idle, std::chrono::nanoseconds dial_timeout)
    : tls_(std::move(tls)),
      password_(std::move(password)),
      max_idle_(max_idle),
      dial_timeout_(dial_timeout) {}

Result<std::unique_ptr<Connection>> ConnectionPool::Get(const Endpoint& ep, Deadline deadline) {
  const std::string key = ep.ToString();
  for (;;) {
    std::unique_ptr<Connection> conn;
    {
      std::lock_guard lock(mu_);
      auto it = idle_.find(key);
      if (it == idle_.end() || it->second.empty()) break;
      conn = std::move(it->second.back());
      it->second.pop_back();
    }
    // Checked outside the lock: one poll call. A server that restarted closed the
    // connections it had, and these are dropped here instead of failing a command.
    if (conn->StillIdle()) return conn;
  }
  Deadline dial_by = std::min(
      deadline, std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(dial_timeout_));
  return Connection::Open(ep, tls_.get(), password_, dial_by);
}

void ConnectionPool::Put(std::unique_ptr<Connection> conn) {
  if (!conn || conn->broken()) return;
  std::lock_guard lock(mu_);
  auto& idle = idle_[conn->endpoint().ToString()];
  if (idle.size() < max_idle_) idle.push_back(std::move(conn));
}

}  // namespace quarnel::redis
