// The server's interceptor chains, outermost first, as the Middlewares switches give them:
//   unary:  tracing, recovery, statistics, metrics, breaker, then the extra links in the
//           order they were added (shedding, timeout, authorisation);
//   stream: tracing, recovery, breaker, then the extra stream links (authorisation).
// The stream chain has no statistics, metrics, shedding or timeout link.
#pragma once

#include <memory>
#include <vector>

#include "frame/chain/handler.h"
#include "frame/conf/settings.h"
#include "frame/stat/request_stats.h"

namespace quarnel::frame::rpc {

// Links that take the places of the tracing and metrics links (tests put recording links
// there); an empty one leaves the facility's own link in its place (the metrics link of
// frame/metrics; the tracing place stays empty until tracing provides its links).
struct ChainHooks {
  UnaryInterceptor tracing_unary;
  StreamInterceptor tracing_stream;
  UnaryInterceptor metrics_unary;
};

struct ChainParts {
  MiddlewaresConf switches;
  ChainHooks hooks;
  std::shared_ptr<stat::RequestStats> stats;  // what the statistics link records into
  std::vector<UnaryInterceptor> extra_unary;
  std::vector<StreamInterceptor> extra_stream;
};

std::vector<UnaryInterceptor> DefaultUnaryChain(const ChainParts& parts);
std::vector<StreamInterceptor> DefaultStreamChain(const ChainParts& parts);

}  // namespace quarnel::frame::rpc
