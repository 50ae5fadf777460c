/*
 * Builds the process-wide context and empties its queues at a drain. NewServiceContext opens two
 * handles from one data source, passes them to the constructor and registers gauges over the same
 * handles. FinishQueuedWork waits on both queues against one shared deadline and turns what is
 * left into a text.
 */
#include "internal/svc/service_context.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "common/db/mysql.h"
#include "internal/svc/service_gauges.h"

namespace quarnel::svc {

namespace {

constexpr size_t kFailureCountThreads = 4;
constexpr size_t kStoreCallThreads = 256;
constexpr size_t kReportThreads = 8;
// How long an executor's thread waits for work before it ends.
constexpr frame::Duration kIdleThreadLife = std::chrono::seconds(10);

}  // namespace

// Members are initialized in the header's declaration order, so failure_counts already exists when
// NewTvModel receives it.
ServiceContext::ServiceContext(config::Config config, const db::Config& tv_db,
                               const db::Config& auth_db)
    : failure_counts("tv-fail-count", kFailureCountThreads, kIdleThreadLife),
      Config(std::move(config)),
      TvModel(model::NewTvModel(tv_db, failure_counts)),
      AuthModel(model::NewAuthModel(auth_db)),
      store_calls("rpc-store", kStoreCallThreads, kIdleThreadLife),
      reports("tv-reports", kReportThreads, kIdleThreadLife) {}

std::string ServiceContext::FinishQueuedWork(frame::DrainDeadline deadline) const {
  // Reports submit failure counts, so the counts are idle for good only after the reports.
  (void)reports.WaitIdleUntil(deadline);
  (void)failure_counts.WaitIdleUntil(deadline);
  size_t unstored = reports.Waiting() + reports.Running();
  size_t counts = failure_counts.Waiting() + failure_counts.Running();
  std::vector<std::string> left;
  if (unstored > 0) left.push_back(fmt::format("{} UpdateTv reports", unstored));
  if (counts > 0) left.push_back(fmt::format("{} failure counts", counts));
  if (left.empty()) return "";
  // With 12 reports and no counts left, this gives "12 UpdateTv reports not stored"; " and "
  // appears only when both kinds remain.
  return fmt::format("{} not stored", fmt::join(left, " and "));
}

std::shared_ptr<ServiceContext> NewServiceContext(const config::Config& c) {
  db::OpenOptions options;
  // A negative setting becomes 0 before the cast; cast directly, -1 would become the largest
  // size_t.
  options.max_idle = static_cast<size_t>(std::max<int64_t>(c.DB.MaxIdleConns, 0));
  db::Config tv_db = db::NewDB(db::NewMysql(c.DB.DataSource, options));
  db::Config auth_db = db::NewDB(db::NewMysql(c.DB.DataSource, options));
  auto ctx = std::make_shared<ServiceContext>(c, tv_db, auth_db);
  RegisterServiceGauges(ctx, tv_db.DB, auth_db.DB);
  return ctx;
}

}  // namespace quarnel::svc
