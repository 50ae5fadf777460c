// The descriptions of the frame's settings records (settings.h): for every key its type,
// default, option set, range and optional or inherit marks, in binding order.
#pragma once

#include "frame/conf/schema.h"
#include "frame/conf/settings.h"

namespace quarnel::frame::conf {

// The service-level keys; they sit at the top level of the file.
const Schema<ServiceConf>& ServiceConfSchema();

// The RPC server's keys; they sit at the top level of the file too.
const Schema<RpcServerConf>& RpcServerConfSchema();

}  // namespace quarnel::frame::conf
