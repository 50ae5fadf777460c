// QuarnelCenterServer: the implementation registered for pb.QuarnelCenter.
//
// Each method builds the call's logic object and answers with its outcome. The transport's
// threads never wait on the database: an empty SearchTv and every UpdateTv (which only
// queues its work) are answered on the calling thread; a SearchTv with a text and every
// Auth are handed to the context's store executor and answered from there; such work that
// has not started when its call ends (the caller cancelled, or the chain's timeout
// answered) is not started. An UpdateTv report always lands. Once the process drains, an
// UpdateTv is handed to the store executor too and answered after its report is stored
// (a call that ended before its work started then stores nothing). An exception escaping the
// logic on that executor is answered as a panic, which the chain's recovery turns into
// 13 INTERNAL.
#pragma once

#include <memory>

#include "internal/svc/service_context.h"
#include "pb/quarnel_server.h"

namespace quarnel::server {

class QuarnelCenterServer : public pb::UnimplementedQuarnelCenterServer {
 public:
  explicit QuarnelCenterServer(std::shared_ptr<svc::ServiceContext> svcCtx);

  void SearchTv(const frame::ContextPtr& ctx, const pb::SearchTvReq& req,
                pb::Answer<pb::SearchTvReplay> answer) override;
  void UpdateTv(const frame::ContextPtr& ctx, const pb::UpdateTvReq& req,
                pb::Answer<pb::UpdateTvReplay> answer) override;
  void Auth(const frame::ContextPtr& ctx, const pb::AuthReq& req,
            pb::Answer<pb::AuthReplay> answer) override;

 private:
  // Shared by every call; the adapter has no state of its own.
  const std::shared_ptr<svc::ServiceContext> svcCtx;
};

std::shared_ptr<QuarnelCenterServer> NewQuarnelCenterServer(
    std::shared_ptr<svc::ServiceContext> svcCtx);

}  // namespace quarnel::server
