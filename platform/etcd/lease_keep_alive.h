// Keeps one lease alive over a LeaseKeepAlive stream, on a thread of its own.
//
// Start opens the stream, sends the first renewal and waits (at most the dial timeout per
// endpoint, trying the next one when an endpoint is down or silent) for the first answer,
// so a lease that etcd does not know, or a cluster that does not answer, is reported at
// once. From then on the next renewal is sent a third of the answered TTL after each
// answer, and again every 500 ms while no answer comes. A broken stream is opened again (on
// the next endpoint when the cluster member is down), every 500 ms; a stream that stays
// open but leaves a renewal unanswered for a fifth of the TTL (a frozen member, or one cut
// off without a reset) is given up and opened on the next endpoint at once, so that another
// member renews the lease before it lapses.
//
// The keep-alive ends, and its end callback runs once, when etcd answers that the lease is
// gone (TTL 0 or below: 5 NOT_FOUND "etcdserver: requested lease not found") or when no
// answer came for a whole TTL since the last one (4 DEADLINE_EXCEEDED "etcdclient: no
// keep-alive answer within the lease TTL"). It never ends otherwise, except by destruction.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "platform/etcd/session.h"
#include "platform/sync/mutex.h"

namespace quarnel::etcd {

class LeaseKeepAlive {
 public:
  using EndFn = std::function<void(const grpc::Status& why)>;

  // Fails with the first answer's problem: the stream's status, the lease unknown, or no
  // answer within the dial timeout.
  static grpc::Status Start(std::shared_ptr<Session> session, int64_t lease,
                            std::unique_ptr<LeaseKeepAlive>* out);

  // Stops renewing and joins the thread; the end callback does not run for a stop. Must
  // not be called from the end callback.
  ~LeaseKeepAlive();
  LeaseKeepAlive(const LeaseKeepAlive&) = delete;
  LeaseKeepAlive& operator=(const LeaseKeepAlive&) = delete;

  // Sets the end callback. It runs on the keep-alive's thread when it ends, or at once on
  // the caller's thread when it has ended already. It must not block for long.
  void OnEnd(EndFn fn);

  int64_t lease() const { return lease_; }
  // The TTL etcd gave in its last answer, in seconds.
  int64_t ttl() const;

 private:
  struct Stream;
  using Clock = std::chrono::steady_clock;

  LeaseKeepAlive(std::shared_ptr<Session> session, int64_t lease);

  // Opens a stream on `conn` and sends the first renewal; the reader thread then records
  // the answers.
  void Open(std::shared_ptr<Connection> conn);
  // Cancels the open stream, joins its reader and returns its final status.
  grpc::Status Close();
  void Send();
  void ReadAnswers(Stream* stream);
  void Run();
  void End(grpc::Status why);
  // How long a renewal may go unanswered before the stream counts as silent.
  Clock::duration SilenceLimit() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  const std::shared_ptr<Session> session_;
  const int64_t lease_;

  // Owned by the thread that runs the keep-alive (Start's caller, then the loop thread).
  std::unique_ptr<Stream> stream_;
  std::thread loop_;

  mutable sync::Mutex mu_;
  std::condition_variable cv_;
  uint64_t answers_ ABSL_GUARDED_BY(mu_) = 0;  // answers on the open stream
  int64_t ttl_ ABSL_GUARDED_BY(mu_) = 0;
  Clock::time_point next_send_ ABSL_GUARDED_BY(mu_);
  Clock::time_point deadline_ ABSL_GUARDED_BY(mu_);  // a whole TTL after the last answer
  bool gone_ ABSL_GUARDED_BY(mu_) = false;           // etcd said the lease is unknown
  bool broken_ ABSL_GUARDED_BY(mu_) = false;         // the open stream's reads ended
  bool stopping_ ABSL_GUARDED_BY(mu_) = false;
  bool ended_ ABSL_GUARDED_BY(mu_) = false;
  grpc::Status end_status_ ABSL_GUARDED_BY(mu_);
  EndFn on_end_ ABSL_GUARDED_BY(mu_);
  // When the oldest renewal still unanswered on the open stream was sent.
  std::optional<Clock::time_point> unanswered_since_ ABSL_GUARDED_BY(mu_);
};

}  // namespace quarnel::etcd
