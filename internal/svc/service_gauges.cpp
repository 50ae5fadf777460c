/*
 * Turns the two database handles and the context's reports executor into gauge families whose
 * values are computed by callbacks. Pointers to members select the number, so one builder serves
 * open and idle connections and another serves waiting and running work. The connection series own
 * their handles, while the report series hold the context weakly.
 */
#include "internal/svc/service_gauges.h"

#include "frame/metrics/scrape_family.h"

namespace quarnel::svc {
namespace {

namespace metrics = frame::metrics;

metrics::ScrapeFamilyDesc PoolFamily(const char* name, const char* help,
                                     const std::shared_ptr<db::Handle>& tv_db,
                                     const std::shared_ptr<db::Handle>& auth_db,
                                     int db::PoolStats::*count) {
  // Each callback keeps its own shared_ptr, so the handle outlives its other owners for as long as
  // the series exists, and no check for a missing handle is needed.
  auto series = [count](const char* handle, std::shared_ptr<db::Handle> db) {
    return metrics::ScrapeSeries{{{"handle", handle}}, [db = std::move(db), count] {
                                   return std::optional<double>(db->Stats().*count);
                                 }};
  };
  return {name,
          help,
          metrics::ScrapeType::kGauge,
          {series("TvModel", tv_db), series("AuthModel", auth_db)}};
}

// Takes the context weakly because a shared_ptr stored in the callback would put off the context's
// destruction, and the finishing of its queued work, for as long as the family is registered.
metrics::ScrapeFamilyDesc ReportFamily(const char* name, const char* help,
                                       std::weak_ptr<ServiceContext> ctx,
                                       size_t (frame::Executor::*part)() const) {
  return {name,
          help,
          metrics::ScrapeType::kGauge,
          {{{}, [ctx = std::move(ctx), part]() -> std::optional<double> {
              // The locked pointer keeps the executor alive until its count has been read.
              auto alive = ctx.lock();
              if (!alive) return std::nullopt;
              return static_cast<double>((alive->reports.*part)());
            }}}};
}

}  // namespace

void RegisterServiceGauges(const std::shared_ptr<ServiceContext>& ctx,
                           std::shared_ptr<db::Handle> tv_db, std::shared_ptr<db::Handle> auth_db) {
  metrics::RegisterScrapeFamily(PoolFamily("quarnel_db_connections_open",
                                           "Connections of a database handle, idle or in use.",
                                           tv_db, auth_db, &db::PoolStats::open));
  metrics::RegisterScrapeFamily(PoolFamily("quarnel_db_connections_idle",
                                           "Idle connections in a database handle's pool.", tv_db,
                                           auth_db, &db::PoolStats::idle));
  metrics::RegisterScrapeFamily(ReportFamily("quarnel_updatetv_effects_waiting",
                                             "UpdateTv store work accepted and not yet started.",
                                             ctx, &frame::Executor::Waiting));
  metrics::RegisterScrapeFamily(ReportFamily("quarnel_updatetv_effects_running",
                                             "UpdateTv store work being run.", ctx,
                                             &frame::Executor::Running));
}

}  // namespace quarnel::svc
