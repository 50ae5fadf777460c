// The RPC server's two metrics, recorded for every unary call:
//
//   rpc_server_requests_duration_ms  histogram "rpc server requests duration(ms)."
//                                    label method; buckets 1 2 5 10 25 50 100 250 500 1000
//                                    2000 5000 (upper bounds inclusive)
//   rpc_server_requests_code_total   counter "rpc server requests code count."
//                                    labels method, code (the decimal gRPC status code)
//
// A labelled series is created on its first use and looked up once per method and code:
// later updates find it in a small cache and only add to it. Safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "frame/chain/handler.h"

namespace quarnel::frame::metrics {

// Records one call of `method` that ended with status `code` after `millis` whole
// milliseconds. Does nothing while the metrics switch is off.
void RecordRpcCall(std::string_view method, int code, int64_t millis);
// The same for the method of `info`, found by its index where it has one.
void RecordRpcCall(const chain::UnaryInfo& info, int code, int64_t millis);

}  // namespace quarnel::frame::metrics
