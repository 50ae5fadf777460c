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
#include "frame/interceptors/breaker.h"
#include "frame/stat/request_stats.h"

namespace quarnel::frame::rpc {

// Links that take the places of the tracing and metrics links (tests put recording links
// there); an empty one leaves the facility's own link in its place (the tracing links of
// frame/trace, the metrics link of frame/metrics). `breakers` replaces the registry the
// breaker links use (tests give one with a random source of their own).
struct ChainHooks {
  chain::UnaryInterceptor tracing_unary;
  chain::StreamInterceptor tracing_stream;
  chain::UnaryInterceptor metrics_unary;
  std::shared_ptr<interceptors::BreakerRegistry> breakers;
};

struct ChainParts {
  MiddlewaresConf switches;
  ChainHooks hooks;
  std::shared_ptr<stat::RequestStats> stats;                // what the statistics link records into
  std::shared_ptr<interceptors::BreakerRegistry> breakers;  // shared by both chains
  std::vector<chain::UnaryInterceptor> extra_unary;
  std::vector<chain::StreamInterceptor> extra_stream;
};

std::vector<chain::UnaryInterceptor> DefaultUnaryChain(const ChainParts& parts);
std::vector<chain::StreamInterceptor> DefaultStreamChain(const ChainParts& parts);

}  // namespace quarnel::frame::rpc
