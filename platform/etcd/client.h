// An etcd v3 client: leases, KV put and range, lease keep-alive, prefix watch, account and
// TLS, over the gRPC API with fail-over between the cluster's endpoints (session.h).
//
// Threads: the client runs one thread that refreshes the endpoint list from the cluster's
// member list every auto_sync_interval; each LeaseKeepAlive and Watcher runs its own.
// Every call is safe from any thread. Failures are gRPC statuses: etcd's own answers as it
// sent them ("etcdserver: ..."), the transport's, or this library's ("etcdclient: ...").
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/etcd/config.h"
#include "platform/etcd/lease_keep_alive.h"
#include "platform/etcd/session.h"
#include "platform/etcd/watcher.h"
#include "platform/sync/mutex.h"

namespace quarnel::etcd {

class Client {
 public:
  // Asks every endpoint for its status at once, all within one dial timeout, and fails
  // with the first failure that comes back: a failed request, or a server version below
  // 3.4 (9 FAILED_PRECONDITION "etcdclient: old cluster version"). Then, with an account,
  // fetches a token (a wrong password fails here). Then starts the endpoint refresh.
  static grpc::Status New(ClientConfig config, std::unique_ptr<Client>* out);

  // Stops the endpoint refresh. Keep-alives and watchers made by the client keep what they
  // need of it and may outlive it.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // A lease of `ttl` seconds; `*id` is its id and `*granted_ttl` (optional) the TTL etcd
  // chose, which may be longer than asked.
  grpc::Status Grant(int64_t ttl, int64_t* id, int64_t* granted_ttl = nullptr);
  // Writes `value` under `key`, bound to `lease` when it is not 0.
  grpc::Status Put(const std::string& key, const std::string& value, int64_t lease = 0);
  // Ends `lease` and deletes every key bound to it; gives up at `deadline` when one is
  // given, even with endpoints left to try.
  grpc::Status Revoke(int64_t lease,
                      std::optional<std::chrono::system_clock::time_point> deadline = std::nullopt);
  // Starts keeping `lease` alive (lease_keep_alive.h).
  grpc::Status KeepAlive(int64_t lease, std::unique_ptr<LeaseKeepAlive>* out);
  // Every key under `prefix`, in key order, and the store's revision at the read.
  grpc::Status GetPrefix(const std::string& prefix, std::vector<KeyValue>* kvs, int64_t* revision);
  // Follows the keys under `prefix` from `start_revision` on (watcher.h).
  std::unique_ptr<Watcher> WatchPrefix(const std::string& prefix, int64_t start_revision,
                                       Watcher::EventsFn on_events);

  // Replaces the endpoint list by the client URLs of the cluster's members (what the
  // refresh thread does every auto_sync_interval). A member list without any client URL
  // leaves the list as it is.
  grpc::Status SyncEndpoints();
  std::vector<std::string> Endpoints() const { return session_->Endpoints(); }

 private:
  explicit Client(std::shared_ptr<Session> session);
  grpc::Status CheckVersions();
  void RefreshLoop();

  const std::shared_ptr<Session> session_;

  sync::Mutex mu_;
  std::condition_variable cv_;
  bool stopping_ ABSL_GUARDED_BY(mu_) = false;
  std::thread refresh_;
};

}  // namespace quarnel::etcd
