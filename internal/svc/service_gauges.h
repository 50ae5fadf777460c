// The service's machinery as scrape-time metrics, for an operator who sees the service slow
// down and wants to know where the work waits:
//   quarnel_db_connections_open{handle}   connections of a database handle, idle or in use
//   quarnel_db_connections_idle{handle}   of those, the ones idle in its pool
//   quarnel_updatetv_effects_waiting      UpdateTv store work accepted and not yet started
//   quarnel_updatetv_effects_running      UpdateTv store work being run
// (handle is "TvModel" or "AuthModel").
#pragma once

#include <memory>

#include "common/db/handle.h"
#include "internal/svc/service_context.h"

namespace quarnel::svc {

// Registers the families above; the values are read at every scrape. `ctx` may go away
// earlier than the process (tests): its series are then left out.
void RegisterServiceGauges(const std::shared_ptr<ServiceContext>& ctx,
                           std::shared_ptr<db::Handle> tv_db, std::shared_ptr<db::Handle> auth_db);

}  // namespace quarnel::svc
