// The process-wide service context: the configuration, the two store objects and the
// executors that keep blocking store work off the transport's threads. Built once at start,
// before the server, and shared by every call until the process ends.
#pragma once

#include <memory>

#include "frame/core/executor.h"
#include "internal/config/config.h"
#include "model/auth_model.h"
#include "model/tv_model.h"

namespace quarnel::svc {

struct ServiceContext {
  ServiceContext(config::Config config, model::TvModel tv, model::AuthModel auth);
  ServiceContext(const ServiceContext&) = delete;
  ServiceContext& operator=(const ServiceContext&) = delete;

  // Read-only after start; the store objects are safe for concurrent use.
  const config::Config Config;
  const model::TvModel TvModel;
  const model::AuthModel AuthModel;

  // Runs the store work of SearchTv and Auth, whose statements block: the transport's
  // threads only hand it over. Calls beyond the thread count wait in its queue.
  frame::Executor StoreCalls;
  // Runs the detached work of UpdateTv reports. Bounded threads and an unbounded queue of
  // small tasks: a burst of reports neither starts a thread per report nor loses one, and
  // the backlog drains at the database's pace.
  //
  // Both executors are declared after the store objects: destroying the context first
  // lets the queued work finish while the store is still there.
  frame::Executor Reports;
};

// Builds the context: TvModel over a handle opened from DB.DataSource, then AuthModel over
// a second handle from the same source, and registers the service's gauges
// (service_gauges.h). A handle that cannot be opened ends the process with status 2
// (db::NewMysql).
std::shared_ptr<ServiceContext> NewServiceContext(const config::Config& c);

}  // namespace quarnel::svc
