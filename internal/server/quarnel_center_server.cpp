#include "internal/server/quarnel_center_server.h"

#include "internal/logic/auth_logic.h"
#include "internal/logic/search_tv_logic.h"
#include "internal/logic/update_tv_logic.h"
#include "internal/server/guarded_answer.h"

namespace quarnel::server {

namespace {

// Runs `logic` on the store executor and answers with its outcome. A call that has ended
// while its work waited there (its caller cancelled, or its time ran out and the chain
// answered it) is answered with its context's error without starting the work: nobody
// waits for that answer, and the database is spared a statement whose outcome would be
// discarded.
template <typename Reply, typename Logic>
void AnswerFromStore(frame::Executor& store_calls, const frame::ContextPtr& ctx, Logic logic,
                     pb::Answer<Reply> answer) {
  store_calls.Submit([ctx, logic = std::move(logic), answer = std::move(answer)]() mutable {
    if (frame::Error ended = ctx->Err()) {
      answer(nullptr, std::move(ended));
      return;
    }
    AnswerGuarded<Reply>(std::move(logic), answer);
  });
}

}  // namespace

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
  AnswerFromStore<pb::SearchTvReplay>(
      svc.store_calls, ctx,
      [&svc, ctx, req] { return logic::NewSearchTvLogic(ctx, svc).SearchTv(req); },
      std::move(answer));
}

void QuarnelCenterServer::UpdateTv(const frame::ContextPtr& ctx, const pb::UpdateTvReq& req,
                                   pb::Answer<pb::UpdateTvReplay> answer) {
  svc::ServiceContext& svc = *svcCtx;
  if (svc.draining.load()) {
    AnswerFromStore<pb::UpdateTvReplay>(
        svc.store_calls, ctx,
        [&svc, ctx, req] { return logic::NewUpdateTvLogic(ctx, svc).UpdateTvStoredFirst(req); },
        std::move(answer));
    return;
  }
  AnswerGuarded<pb::UpdateTvReplay>([&] { return logic::NewUpdateTvLogic(ctx, svc).UpdateTv(req); },
                                    answer);
}

void QuarnelCenterServer::Auth(const frame::ContextPtr& ctx, const pb::AuthReq& req,
                               pb::Answer<pb::AuthReplay> answer) {
  svc::ServiceContext& svc = *svcCtx;
  AnswerFromStore<pb::AuthReplay>(
      svc.store_calls, ctx, [&svc, ctx, req] { return logic::NewAuthLogic(ctx, svc).Auth(req); },
      std::move(answer));
}

std::shared_ptr<QuarnelCenterServer> NewQuarnelCenterServer(
    std::shared_ptr<svc::ServiceContext> svcCtx) {
  return std::make_shared<QuarnelCenterServer>(std::move(svcCtx));
}

}  // namespace quarnel::server
