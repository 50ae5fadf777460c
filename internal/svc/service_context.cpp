#include "internal/svc/service_context.h"

#include "common/db/mysql.h"
#include "internal/svc/service_gauges.h"

namespace quarnel::svc {

namespace {

// Threads for the blocking reads and writes of SearchTv and Auth: each holds one pooled
// connection while it works.
constexpr size_t kStoreCallThreads = 32;
// Threads for UpdateTv reports, whose results nobody waits for.
constexpr size_t kReportThreads = 8;

}  // namespace

ServiceContext::ServiceContext(config::Config config, model::TvModel tv, model::AuthModel auth)
    : Config(std::move(config)),
      TvModel(std::move(tv)),
      AuthModel(std::move(auth)),
      StoreCalls("rpc-store", kStoreCallThreads),
      Reports("tv-reports", kReportThreads) {}

std::shared_ptr<ServiceContext> NewServiceContext(const config::Config& c) {
  db::Config tv_db = db::NewDB(db::NewMysql(c.DB.DataSource));
  db::Config auth_db = db::NewDB(db::NewMysql(c.DB.DataSource));
  auto ctx =
      std::make_shared<ServiceContext>(c, model::NewTvModel(tv_db), model::NewAuthModel(auth_db));
  RegisterServiceGauges(ctx, tv_db.DB, auth_db.DB);
  return ctx;
}

}  // namespace quarnel::svc
