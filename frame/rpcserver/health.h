// The standard gRPC health service, grpc.health.v1.Health, as this server hosts it.
//
// A status table from service name to serving status, holding the empty name "" (the
// server as a whole) as SERVING from construction. Check answers the recorded status, or
// 5 NOT_FOUND "unknown service" for a name not in the table. Watch sends the current status
// (SERVICE_UNKNOWN for a name not in the table), then every change, and stays open until
// the caller leaves or the server ends the watches as it stops. Shutdown sets every name
// NOT_SERVING, tells the watchers and ignores later changes until Resume.
//
// The service is described like any other (Desc), so its calls pass the server's chains:
// Check the unary chain, Watch the stream chain.
//
// Thread-safety: the table is under a reader-writer lock; Check takes the shared side,
// changes and watcher registration the exclusive side.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "frame/base/mutex.h"
#include "frame/chain/handler.h"
#include "frame/chain/service_desc.h"
#include "grpc/health/v1/health.pb.h"

namespace quarnel::frame::rpc {

class HealthService : public std::enable_shared_from_this<HealthService> {
 public:
  using ServingStatus = grpc::health::v1::HealthCheckResponse::ServingStatus;

  static std::shared_ptr<HealthService> New();

  // Every name NOT_SERVING, watchers told, later changes ignored.
  void Shutdown();
  // Every name SERVING and the shutdown flag cleared.
  void Resume();
  // Ends every open watch with 14 UNAVAILABLE "the server is stopping": a server that stops
  // gracefully would otherwise wait for callers that never leave on their own.
  void EndWatches();

  // The descriptor under which the server registers this service.
  chain::ServiceDesc Desc();

 private:
  HealthService();
  // The end of one watch: whichever comes first, the caller leaving or EndWatches, ends it.
  struct WatchEnd {
    std::atomic<bool> ended{false};
    chain::StreamDone done;
    void Finish(Error err) {
      if (!ended.exchange(true)) done(std::move(err));
    }
  };
  struct Watcher {
    chain::ServerStreamPtr stream;
    ServingStatus last_sent;
    std::shared_ptr<WatchEnd> end;
  };

  void Check(const ContextPtr& ctx, const chain::RequestPtr& req, chain::UnaryDone done) const;
  void Watch(const chain::ServerStreamPtr& stream, chain::StreamDone done);
  void StartWatching(const chain::ServerStreamPtr& stream, const std::string& service,
                     chain::StreamDone done);
  void StopWatching(const std::string& service, uint64_t id);
  // Sends `status` to the watchers of `service` that have not seen it. Needs mu_ exclusive.
  void NotifyLocked(const std::string& service, ServingStatus status)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void SetAllLocked(ServingStatus status) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  mutable SharedMutex mu_;
  std::map<std::string, ServingStatus> statuses_ ABSL_GUARDED_BY(mu_);
  bool shutdown_ ABSL_GUARDED_BY(mu_) = false;
  std::map<std::string, std::map<uint64_t, Watcher>> watchers_ ABSL_GUARDED_BY(mu_);
  uint64_t next_watcher_ ABSL_GUARDED_BY(mu_) = 1;
};

}  // namespace quarnel::frame::rpc
