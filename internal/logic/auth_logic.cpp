/*
 * Answers a device's enabled state by passing its MAC through the store's get-or-save step.
 */
#include "internal/logic/auth_logic.h"

namespace quarnel::logic {

AuthLogic::AuthLogic(frame::ContextPtr call_ctx, svc::ServiceContext& service)
    : ctx(call_ctx), svcCtx(service), Logger(frame::log::WithContext(std::move(call_ctx))) {}

frame::Result<std::unique_ptr<pb::AuthReplay>> AuthLogic::Auth(const pb::AuthReq& in) {
  model::Auth auth;
  auth.Mac = in.mac();
  auto reply = std::make_unique<pb::AuthReplay>();
  // The record is both key and result, so Enable means something only after this succeeds.
  if (frame::Error err = svcCtx.AuthModel.GetOrSave(auth)) return err;
  reply->set_enable(auth.Enable == 1);
  return reply;
}

AuthLogic NewAuthLogic(frame::ContextPtr ctx, svc::ServiceContext& svcCtx) {
  return AuthLogic(std::move(ctx), svcCtx);
}

}  // namespace quarnel::logic
