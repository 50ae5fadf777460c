// Follows the changes of every key under a prefix over a Watch stream, on a thread of its
// own. A broken stream is opened again every 500 ms (on the next endpoint when the member
// is down) from the revision after the last event seen, so no change is missed or repeated
// while the cluster keeps its history; when it has compacted the revisions needed, the
// watch goes on from the oldest one it still has.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/etcd/session.h"
#include "platform/sync/mutex.h"

namespace quarnel::etcd {

struct KeyValue {
  std::string key;
  std::string value;
  int64_t lease = 0;
  int64_t mod_revision = 0;
};

struct WatchEvent {
  enum class Type { kPut, kDelete };
  Type type = Type::kPut;
  KeyValue kv;  // for a delete, the key and the revision only
};

// The first key after every key that starts with `prefix` (the range end of a prefix).
std::string PrefixEnd(const std::string& prefix);

class Watcher {
 public:
  // Called on the watcher's thread with the events of one answer, in revision order.
  using EventsFn = std::function<void(const std::vector<WatchEvent>& events)>;

  // Watches from `start_revision` (0: from now) on.
  Watcher(std::shared_ptr<Session> session, std::string prefix, int64_t start_revision,
          EventsFn on_events);
  // Cancels the stream and joins the thread; no callback runs after it returns.
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

 private:
  void Run();
  // One stream's life; returns when it breaks or is cancelled.
  void Follow(Connection& conn);

  const std::shared_ptr<Session> session_;
  const std::string prefix_;
  const EventsFn on_events_;
  int64_t next_revision_;  // the watcher's thread only

  sync::Mutex mu_;
  std::condition_variable cv_;
  grpc::ClientContext* open_ ABSL_GUARDED_BY(mu_) = nullptr;  // the open stream's context
  bool stopping_ ABSL_GUARDED_BY(mu_) = false;
  std::thread thread_;
};

}  // namespace quarnel::etcd
