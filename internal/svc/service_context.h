// The process-wide service context: the configuration, the two store objects and the
// executors that run the store's blocking work off the transport's threads. Built once at
// start, before the server, and shared by every call until the process ends.
#pragma once

#include <atomic>
#include <memory>

#include "common/db/mysql.h"
#include "frame/core/drain.h"
#include "frame/core/executor.h"
#include "internal/config/config.h"
#include "model/auth_model.h"
#include "model/tv_model.h"

namespace quarnel::svc {

struct ServiceContext {
  // Creates the executors, then TvModel over the handle of `tv_db` and AuthModel over that
  // of `auth_db`.
  ServiceContext(config::Config config, const db::Config& tv_db, const db::Config& auth_db);
  ServiceContext(const ServiceContext&) = delete;
  ServiceContext& operator=(const ServiceContext&) = delete;

  // Runs TvModel's detached failure counts: at most 4 threads, so that a burst of failure
  // reports does not take the handle's connections from the readers; the queue has no
  // bound. Declared first, destroyed last: the work of `reports` submits to it while it
  // drains.
  frame::Executor failure_counts;

  // Read-only after start; the store objects are safe for concurrent use.
  const config::Config Config;
  const model::TvModel TvModel;
  const model::AuthModel AuthModel;

  // Runs the store work of SearchTv and Auth, whose statements block. It starts a thread
  // whenever work arrives while all of its threads are busy, so no call waits behind
  // another call's statement (one call blocked on a table lock holds up nothing else),
  // up to 256 threads; threads idle for 10 s end. At that bound work waits in the queue:
  // a call whose time runs out meanwhile is answered by the chain's timeout, and its work
  // is then not started at all (QuarnelCenterServer). A database with the usual limit of
  // 151 connections refuses connections well before the bound anyway.
  frame::Executor store_calls;
  // Runs the detached work of UpdateTv reports. At most 8 threads and an unbounded queue
  // of small tasks: a burst of reports neither starts a thread per report nor loses one,
  // and the backlog drains at the database's pace; threads idle for 10 s end.
  //
  // Both are declared after the store objects: destroying the context first lets the
  // queued work finish while the store is still there.
  frame::Executor reports;

  // Set when SIGTERM begins a drain, never cleared. From then on UpdateTv stores its report
  // before it answers (QuarnelCenterServer), so what the drain acknowledges has landed: the
  // drain goes on serving for a grace while callers move elsewhere, and callers that do not
  // move would otherwise add queued work faster than the drain's bound can store it.
  std::atomic<bool> draining{false};

  // The service's drain step (the server runs it when SIGTERM drains the process): waits until the
  // queued UpdateTv work has reached the database, the reports first and then the failure counts
  // they submit, or until `deadline`. Returns what is still queued or running ("" when nothing),
  // such as "12 UpdateTv reports and 3 failure counts not stored".
  std::string FinishQueuedWork(frame::DrainDeadline deadline) const;
};

// Builds the context: TvModel over a handle opened from DB.DataSource, then AuthModel over
// a second handle from the same source, and registers the service's gauges
// (service_gauges.h). A handle that cannot be opened ends the process with status 2
// (db::NewMysql).
std::shared_ptr<ServiceContext> NewServiceContext(const config::Config& c);

}  // namespace quarnel::svc
