// Auth: whether a device, known by its MAC address text, is enabled.
#pragma once

#include <memory>

#include "frame/core/context.h"
#include "frame/core/result.h"
#include "frame/log/request_logger.h"
#include "internal/svc/service_context.h"
#include "quarnel.pb.h"

namespace quarnel::logic {

// One per call.
class AuthLogic {
 public:
  AuthLogic(frame::ContextPtr ctx, svc::ServiceContext& svcCtx);

  // Enable is true exactly when the first row stored for the MAC has `enable` 1. A MAC
  // never seen before is stored as not enabled (and answered false); a known device that
  // is not enabled is rewritten with its own values (AuthModel.GetOrSave). A store error
  // is returned as it is, a plain error that reaches the peer as 2 UNKNOWN with its text.
  frame::Result<std::unique_ptr<pb::AuthReplay>> Auth(const pb::AuthReq& in);

  frame::ContextPtr ctx;  // not passed to the store: statements run to completion
  svc::ServiceContext& svcCtx;
  frame::log::RequestLogger Logger;
};

AuthLogic NewAuthLogic(frame::ContextPtr ctx, svc::ServiceContext& svcCtx);

}  // namespace quarnel::logic
