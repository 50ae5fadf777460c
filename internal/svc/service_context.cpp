#include "internal/svc/service_context.h"

#include "common/db/mysql.h"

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
  model::TvModel tv = model::NewTvModel(db::NewDB(db::NewMysql(c.DB.DataSource)));
  model::AuthModel auth = model::NewAuthModel(db::NewDB(db::NewMysql(c.DB.DataSource)));
  return std::make_shared<ServiceContext>(c, std::move(tv), std::move(auth));
}

}  // namespace quarnel::svc
