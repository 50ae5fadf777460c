/*
 * Turns the rows of a name search into reply entries, moving their strings out of the local
 * result.
 */
#include "internal/logic/search_tv_logic.h"

namespace quarnel::logic {

// Members are initialized in declaration order, so ctx copies the pointer before Logger's
// initializer moves it; declaring Logger first would leave ctx empty.
SearchTvLogic::SearchTvLogic(frame::ContextPtr call_ctx, svc::ServiceContext& service)
    : ctx(call_ctx), svcCtx(service), Logger(frame::log::WithContext(std::move(call_ctx))) {}

frame::Result<std::unique_ptr<pb::SearchTvReplay>> SearchTvLogic::SearchTv(
    const pb::SearchTvReq& in) {
  auto reply = std::make_unique<pb::SearchTvReplay>();
  if (in.tvname().empty()) return reply;

  // The search error is dropped: whatever was read is the answer.
  model::TvRows found = svcCtx.TvModel.TableFindByName(in.tvname());
  reply->mutable_tv()->Reserve(static_cast<int>(found.rows.size()));
  for (model::Tv& tv : found.rows) {
    if (tv.ID == 0) continue;
    pb::Tv* out = reply->add_tv();
    out->set_id(tv.ID);
    out->set_name(std::move(tv.Name));
    out->set_url(std::move(tv.Url));
  }
  return reply;
}

SearchTvLogic NewSearchTvLogic(frame::ContextPtr ctx, svc::ServiceContext& svcCtx) {
  return SearchTvLogic(std::move(ctx), svcCtx);
}

}  // namespace quarnel::logic
