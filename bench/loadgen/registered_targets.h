// The instances registered under an etcd prefix, as the load generator's targets: one
// connection per instance, kept current by watching the prefix, and a round robin over
// the instances whose connection is ready.
//
// Each entry under the prefix is an instance whose value is its host:port (the server's
// published address). A new entry adds an instance; a deleted or expired entry removes it.
// An instance whose connection is down (the process died, its entry not yet expired), or
// that failed a call with 14 UNAVAILABLE in the last second, is passed over, so calls go to
// the instances that can answer. A call that failed without reaching a server
// (unsent_call.h) goes to another instance (NextOtherThan), as gRPC's own transparent
// retry sends a refused call again; that retry itself is on in the instances' channels.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/generic/generic_stub.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frame/core/result.h"
#include "platform/etcd/client.h"

namespace quarnel::bench {

struct Instance {
  std::string key;
  std::string address;
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<grpc::GenericStub> stub;
  std::atomic<uint64_t> ok{0};
  std::atomic<uint64_t> failed{0};
  // Steady-clock nanoseconds until which the instance is passed over: a call that found it
  // unavailable may come back before its connection's state says so.
  std::atomic<int64_t> avoid_until{0};

  // Called when a call to the instance failed with 14 UNAVAILABLE.
  void MarkUnavailable();
};

class RegisteredTargets {
 public:
  // Reads the entries under `prefix` from the etcd at `endpoints` (comma-separated),
  // connects to each instance (at most 5 s each) and follows the prefix from then on.
  // Membership changes are printed to `events` as "instance_added KEY ADDRESS" and
  // "instance_removed KEY ADDRESS calls_ok_so_far N" lines. Fails when etcd cannot be
  // reached or no instance is registered.
  static frame::Result<std::unique_ptr<RegisteredTargets>> Follow(const std::string& endpoints,
                                                                  const std::string& prefix,
                                                                  std::FILE* events);
  ~RegisteredTargets();

  // The next instance in turn whose connection is ready; when none is, the next in turn
  // (its call then fails as the runtime decides). After the last instance is gone, the
  // last one removed.
  std::shared_ptr<Instance> Next();
  // The next instance in turn other than `failed` whose connection is ready and that is not
  // passed over; null when there is none.
  std::shared_ptr<Instance> NextOtherThan(const Instance& failed);

  // Counts the outcome of a finished call towards the run's successes shown in the events.
  void CountOk() { calls_ok_.fetch_add(1, std::memory_order_relaxed); }

  // Every instance seen during the run, in the order they were added.
  std::vector<std::shared_ptr<Instance>> Seen() const;

 private:
  RegisteredTargets(std::FILE* events) : events_(events) {}
  void Add(const std::string& key, const std::string& address);
  void Remove(const std::string& key);

  std::FILE* const events_;
  std::shared_ptr<etcd::Client> client_;
  std::unique_ptr<etcd::Watcher> watcher_;
  std::atomic<uint64_t> calls_ok_{0};

  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Instance>> live_;  // guarded by mu_
  std::vector<std::shared_ptr<Instance>> seen_;  // guarded by mu_
  std::shared_ptr<Instance> last_removed_;       // guarded by mu_
  size_t cursor_ = 0;                            // guarded by mu_
};

}  // namespace quarnel::bench
