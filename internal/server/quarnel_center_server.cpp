#include "internal/server/quarnel_center_server.h"

#include "internal/logic/auth_logic.h"
#include "internal/logic/search_tv_logic.h"
#include "internal/logic/update_tv_logic.h"
#include "internal/server/guarded_answer.h"

namespace quarnel::server {

QuarnelCenterServer::QuarnelCenterServer(std::shared_ptr<svc::ServiceContext> service)
    : svcCtx(std::move(service)) {}

void QuarnelCenterServer::SearchTv(const frame::ContextPtr& ctx, const pb::SearchTvReq& req,
                                   pb::Answer<pb::SearchTvReplay> answer) {
  svc::ServiceContext& svc = *svcCtx;
  if (req.tvname().empty()) {
    AnswerGuarded<pb::SearchTvReplay>(
        [&] { return logic::NewSearchTvLogic(ctx, svc).SearchTv(req); }, answer);
    return;
  }
  // The request is the caller's only until this returns: the task keeps a copy.
  svc.StoreCalls.Submit([&svc, ctx, req, answer = std::move(answer)] {
    AnswerGuarded<pb::SearchTvReplay>(
        [&] { return logic::NewSearchTvLogic(ctx, svc).SearchTv(req); }, answer);
  });
}

void QuarnelCenterServer::UpdateTv(const frame::ContextPtr& ctx, const pb::UpdateTvReq& req,
                                   pb::Answer<pb::UpdateTvReplay> answer) {
  svc::ServiceContext& svc = *svcCtx;
  AnswerGuarded<pb::UpdateTvReplay>([&] { return logic::NewUpdateTvLogic(ctx, svc).UpdateTv(req); },
                                    answer);
}

void QuarnelCenterServer::Auth(const frame::ContextPtr& ctx, const pb::AuthReq& req,
                               pb::Answer<pb::AuthReplay> answer) {
  svc::ServiceContext& svc = *svcCtx;
  svc.StoreCalls.Submit([&svc, ctx, req, answer = std::move(answer)] {
    AnswerGuarded<pb::AuthReplay>([&] { return logic::NewAuthLogic(ctx, svc).Auth(req); }, answer);
  });
}

std::shared_ptr<QuarnelCenterServer> NewQuarnelCenterServer(
    std::shared_ptr<svc::ServiceContext> svcCtx) {
  return std::make_shared<QuarnelCenterServer>(std::move(svcCtx));
}

}  // namespace quarnel::server
