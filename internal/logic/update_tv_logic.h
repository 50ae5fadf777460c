// UpdateTv: a report that an entry was seen working or failing.
#pragma once

#include <memory>

#include "frame/core/context.h"
#include "frame/core/result.h"
#include "frame/log/request_logger.h"
#include "internal/svc/service_context.h"
#include "quarnel.pb.h"

namespace quarnel::logic {

// One per call.
class UpdateTvLogic {
 public:
  UpdateTvLogic(frame::ContextPtr ctx, svc::ServiceContext& svcCtx);

  // Queues the report's database work on the context's report executor, with copies of
  // ID, Name, Url and Fail, and answers an empty reply at once, whatever the work later
  // does. The work: with an ID, TvModel.Update of that id (time stamp, and with Fail the
  // failure count); with ID 0, TvModel.Save of Name and Url (the entry with that URL is
  // updated as above, or a new entry is created). Its result is dropped; only the SQL log
  // shows it. Never blocks and never fails.
  frame::Result<std::unique_ptr<pb::UpdateTvReplay>> UpdateTv(const pb::UpdateTvReq& in);
  // The same work, done before the empty reply instead of queued (a draining process: see
  // ServiceContext::draining). Blocks on the database; its result is dropped as above.
  frame::Result<std::unique_ptr<pb::UpdateTvReplay>> UpdateTvStoredFirst(const pb::UpdateTvReq& in);

  frame::ContextPtr ctx;
  svc::ServiceContext& svcCtx;
  frame::log::RequestLogger Logger;
};

UpdateTvLogic NewUpdateTvLogic(frame::ContextPtr ctx, svc::ServiceContext& svcCtx);

}  // namespace quarnel::logic
