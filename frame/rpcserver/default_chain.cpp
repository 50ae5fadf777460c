/*
 * Builds the unary and stream interceptor lists from the switches in ChainParts. Each function
 * appends its links in a fixed order, so the position in the vector decides the nesting, and a
 * switch that is off drops its link without reordering the rest. Both take the breaker registry
 * from the same parts, so the two chains share it.
 */
#include "frame/rpcserver/default_chain.h"

#include "frame/interceptors/breaker_interceptor.h"
#include "frame/interceptors/recovery.h"
#include "frame/interceptors/stat.h"
#include "frame/metrics/interceptor.h"
#include "frame/trace/interceptors.h"

namespace quarnel::frame::rpc {

std::vector<chain::UnaryInterceptor> DefaultUnaryChain(const ChainParts& parts) {
  const MiddlewaresConf& mw = parts.switches;
  std::vector<chain::UnaryInterceptor> chain;
  // The switch is tested before the hook: with Trace off, a tracing hook is left out as well.
  if (mw.Trace) {
    chain.push_back(parts.hooks.tracing_unary ? parts.hooks.tracing_unary
                                              : trace::UnaryTracingInterceptor());
  }
  if (mw.Recover) chain.push_back(interceptors::UnaryRecoverInterceptor());
  if (mw.Stat) chain.push_back(interceptors::UnaryStatInterceptor(parts.stats, mw.StatConf));
  if (mw.Prometheus) {
    chain.push_back(parts.hooks.metrics_unary ? parts.hooks.metrics_unary
                                              : metrics::UnaryMetricsInterceptor());
  }
  if (mw.Breaker) chain.push_back(interceptors::UnaryBreakerInterceptor(parts.breakers));
  // Extra links depend on no switch here: with only Recover on and two extras, the result is
  // recovery followed by those two.
  chain.insert(chain.end(), parts.extra_unary.begin(), parts.extra_unary.end());
  return chain;
}

std::vector<chain::StreamInterceptor> DefaultStreamChain(const ChainParts& parts) {
  const MiddlewaresConf& mw = parts.switches;
  std::vector<chain::StreamInterceptor> chain;
  if (mw.Trace) {
    chain.push_back(parts.hooks.tracing_stream ? parts.hooks.tracing_stream
                                               : trace::StreamTracingInterceptor());
  }
  if (mw.Recover) chain.push_back(interceptors::StreamRecoverInterceptor());
  if (mw.Breaker) chain.push_back(interceptors::StreamBreakerInterceptor(parts.breakers));
  chain.insert(chain.end(), parts.extra_stream.begin(), parts.extra_stream.end());
  return chain;
}

}  // namespace quarnel::frame::rpc
