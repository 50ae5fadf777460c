// SearchTv: the catalogue entries whose name contains a text.
#pragma once

#include <memory>

#include "frame/core/context.h"
#include "frame/core/result.h"
#include "frame/log/request_logger.h"
#include "internal/svc/service_context.h"
#include "quarnel.pb.h"

namespace quarnel::logic {

// One per call.
class SearchTvLogic {
 public:
  SearchTvLogic(frame::ContextPtr ctx, svc::ServiceContext& svcCtx);

  // An empty TvName answers an empty reply without touching the database. Otherwise the
  // entries whose name contains TvName (a LIKE pattern: "%" and "_" are wildcards), at most
  // 9000, in the database's order, without those whose id is 0. Never fails: a failed
  // search answers the rows read before the failure, usually none.
  frame::Result<std::unique_ptr<pb::SearchTvReplay>> SearchTv(const pb::SearchTvReq& in);

  frame::ContextPtr ctx;  // not passed to the store: statements run to completion
  svc::ServiceContext& svcCtx;
  frame::log::RequestLogger Logger;
};

SearchTvLogic NewSearchTvLogic(frame::ContextPtr ctx, svc::ServiceContext& svcCtx);

}  // namespace quarnel::logic
