#include "internal/svc/service_context.h"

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

ServiceContext::ServiceContext(config::Config config, const db::Config& tv_db,
                               const db::Config& auth_db)
    : FailureCounts("tv-fail-count", kFailureCountThreads, kIdleThreadLife),
      Config(std::move(config)),
      TvModel(model::NewTvModel(tv_db, FailureCounts)),
      AuthModel(model::NewAuthModel(auth_db)),
      StoreCalls("rpc-store", kStoreCallThreads, kIdleThreadLife),
      Reports("tv-reports", kReportThreads, kIdleThreadLife) {}

std::shared_ptr<ServiceContext> NewServiceContext(const config::Config& c) {
  db::OpenOptions options;
  options.max_idle = static_cast<size_t>(std::max<int64_t>(c.DB.MaxIdleConns, 0));
  db::Config tv_db = db::NewDB(db::NewMysql(c.DB.DataSource, options));
  db::Config auth_db = db::NewDB(db::NewMysql(c.DB.DataSource, options));
  auto ctx = std::make_shared<ServiceContext>(c, tv_db, auth_db);
  RegisterServiceGauges(ctx, tv_db.DB, auth_db.DB);
  return ctx;
}

}  // namespace quarnel::svc
