#include "internal/server/quarnel_center_server.h"

#include "frame/rpcserver/handler.h"
#include "internal/logic/auth_logic.h"
#include "internal/logic/search_tv_logic.h"
#include "internal/logic/update_tv_logic.h"

namespace quarnel::server {

namespace {

// Runs `logic` and answers with its outcome, or with a panic when it throws.
template <typename Reply, typename Logic>
void AnswerWith(Logic&& logic, const pb::Answer<Reply>& answer) {
  logic::Outcome<Reply> out;
  frame::rpc::RunGuarded([&] { out = logic(); },
                         [&](frame::Error panic) {
                           out = {nullptr, std::move(panic)};
                         });
  answer(std::move(out.reply), std::move(out.err));
}

}  // namespace

QuarnelCenterServer::QuarnelCenterServer(std::shared_ptr<svc::ServiceContext> svcCtx)
    : svcCtx(std::move(svcCtx)) {}

void QuarnelCenterServer::SearchTv(const frame::ContextPtr& ctx, const pb::SearchTvReq& req,
                                   pb::Answer<pb::SearchTvReplay> answer) {
  svc::ServiceContext& svc = *svcCtx;
  if (req.tvname().empty()) {
    AnswerWith<pb::SearchTvReplay>([&] { return logic::NewSearchTvLogic(ctx, svc).SearchTv(req); },
                                   answer);
    return;
  }
  // The request is the caller's only until this returns: the task keeps a copy.
  svc.StoreCalls.Submit([&svc, ctx, req, answer = std::move(answer)] {
    AnswerWith<pb::SearchTvReplay>([&] { return logic::NewSearchTvLogic(ctx, svc).SearchTv(req); },
                                   answer);
  });
}

void QuarnelCenterServer::UpdateTv(const frame::ContextPtr& ctx, const pb::UpdateTvReq& req,
                                   pb::Answer<pb::UpdateTvReplay> answer) {
  svc::ServiceContext& svc = *svcCtx;
  AnswerWith<pb::UpdateTvReplay>([&] { return logic::NewUpdateTvLogic(ctx, svc).UpdateTv(req); },
                                 answer);
}

void QuarnelCenterServer::Auth(const frame::ContextPtr& ctx, const pb::AuthReq& req,
                               pb::Answer<pb::AuthReplay> answer) {
  svc::ServiceContext& svc = *svcCtx;
  svc.StoreCalls.Submit([&svc, ctx, req, answer = std::move(answer)] {
    AnswerWith<pb::AuthReplay>([&] { return logic::NewAuthLogic(ctx, svc).Auth(req); }, answer);
  });
}

std::shared_ptr<QuarnelCenterServer> NewQuarnelCenterServer(
    std::shared_ptr<svc::ServiceContext> svcCtx) {
  return std::make_shared<QuarnelCenterServer>(std::move(svcCtx));
}

}  // namespace quarnel::server
