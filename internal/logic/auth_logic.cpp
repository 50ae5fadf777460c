#include "internal/logic/auth_logic.h"

namespace quarnel::logic {

AuthLogic::AuthLogic(frame::ContextPtr call_ctx, svc::ServiceContext& service)
    : ctx(call_ctx), svcCtx(service), Logger(frame::log::WithContext(std::move(call_ctx))) {}

Outcome<pb::AuthReplay> AuthLogic::Auth(const pb::AuthReq& in) {
  model::Auth auth;
  auth.Mac = in.mac();
  auto reply = std::make_unique<pb::AuthReplay>();
  if (frame::Error err = svcCtx.AuthModel.GetOrSave(auth)) return {std::move(reply), err};
  reply->set_enable(auth.Enable == 1);
  return {std::move(reply), {}};
}

AuthLogic NewAuthLogic(frame::ContextPtr ctx, svc::ServiceContext& svcCtx) {
  return AuthLogic(std::move(ctx), svcCtx);
}

}  // namespace quarnel::logic
