#include "internal/logic/update_tv_logic.h"

namespace quarnel::logic {

UpdateTvLogic::UpdateTvLogic(frame::ContextPtr call_ctx, svc::ServiceContext& service)
    : ctx(call_ctx), svcCtx(service), Logger(frame::log::WithContext(std::move(call_ctx))) {}

namespace {

model::Tv ReportedTv(const pb::UpdateTvReq& in) {
  model::Tv tv;
  if (in.id() != 0) {
    tv.ID = in.id();  // Name and Url play no part in an update by id
  } else {
    tv.Name = in.name();
    tv.Url = in.url();
  }
  return tv;
}

void Store(const model::TvModel& store, model::Tv& tv, bool fail) {
  if (tv.ID != 0) {
    (void)store.Update(tv, fail);
  } else {
    (void)store.Save(tv, fail);
  }
}

}  // namespace

frame::Result<std::unique_ptr<pb::UpdateTvReplay>> UpdateTvLogic::UpdateTv(
    const pb::UpdateTvReq& in) {
  // The context outlives the work (it lives until the process ends), so the task holds a
  // plain reference; the task owns its record.
  svcCtx.reports.Submit([&store = svcCtx.TvModel, tv = ReportedTv(in), fail = in.fail()]() mutable {
    Store(store, tv, fail);
  });
  return std::make_unique<pb::UpdateTvReplay>();
}

frame::Result<std::unique_ptr<pb::UpdateTvReplay>> UpdateTvLogic::UpdateTvStoredFirst(
    const pb::UpdateTvReq& in) {
  model::Tv tv = ReportedTv(in);
  Store(svcCtx.TvModel, tv, in.fail());
  return std::make_unique<pb::UpdateTvReplay>();
}

UpdateTvLogic NewUpdateTvLogic(frame::ContextPtr ctx, svc::ServiceContext& svcCtx) {
  return UpdateTvLogic(std::move(ctx), svcCtx);
}

}  // namespace quarnel::logic
