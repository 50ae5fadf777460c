/*
 * Measures a call by handing the rest of the chain a completion callback of its own in place of
 * the caller's. When the answer comes, the callback takes the elapsed time, adds it to the shared
 * statistics, logs, and only then passes the outcome on. The settings are built once with the link
 * and only read afterwards, so calls share them without a lock.
 */
#include "frame/interceptors/stat.h"

#include <string>
#include <string_view>
#include <unordered_set>

#include "frame/interceptors/request_json.h"
#include "frame/log/log.h"

namespace quarnel::frame::interceptors {
namespace {

struct StatSettings {
  std::unordered_set<std::string> ignore_content;
  Duration slow_threshold;
};

void LogCall(const StatSettings& settings, const ContextPtr& ctx, const chain::Message& req,
             const std::string& method, Duration elapsed) {
  const std::string& peer = ctx->peer();
  // The empty check spares the hash of the method name when no method is ignored.
  if (settings.ignore_content.empty() || !settings.ignore_content.contains(method)) {
    // "peer - method - request", after "[RPC] slowcall - " for a slow call, put together by
    // hand and written as it is: this line is written for every call.
    const bool slow = elapsed > kSlowCallThreshold;
    fmt::memory_buffer text;
    auto append = [&text](std::string_view s) { text.append(s.data(), s.data() + s.size()); };
    if (slow) append("[RPC] slowcall - ");
    append(peer);
    append(" - ");
    append(method);
    append(" - ");
    // The JSON goes straight behind the prefix in the same buffer; on an error the half-built line
    // is abandoned.
    if (Error err = AppendRequestJson(text, req)) {
      log::WithContext(ctx).Errorf("{} - {}", peer, err.text());
      return;
    }
    std::string_view line(text.data(), text.size());
    if (slow) {
      log::WithContext(ctx).WithDuration(elapsed).Slow(line);
    } else {
      log::WithContext(ctx).WithDuration(elapsed).Info(line);
    }
    return;
  }
  // Both comparisons are strict, so a call of exactly 500 ms is not slow. With a SlowThreshold of
  // 200 ms a 300 ms call is logged by the second test; with 2 s a 600 ms call still is, by the
  // first.
  if (elapsed > kSlowCallThreshold ||
      (settings.slow_threshold > Duration::zero() && elapsed > settings.slow_threshold)) {
    log::WithContext(ctx).WithDuration(elapsed).Slowf("[RPC] slowcall - {} - {}", peer, method);
  }
}

}  // namespace

chain::UnaryInterceptor UnaryStatInterceptor(std::shared_ptr<stat::RequestStats> stats,
                                             const frame::StatConf& conf) {
  auto settings = std::make_shared<const StatSettings>(StatSettings{
      {conf.IgnoreContentMethods.begin(), conf.IgnoreContentMethods.end()}, conf.SlowThreshold});
  return [stats = std::move(stats), settings](
             const ContextPtr& ctx, const chain::RequestPtr& req, const chain::UnaryInfo& info,
             const chain::UnaryHandler& next, chain::UnaryDone done) {
    SteadyTime start = SteadyNow();
    // This link and `info` belong to the server's chains, which outlive every call: the
    // server stops only once its calls are answered.
    next(ctx, req,
         chain::UnaryDone(ctx->arena(),
                          [&stats, &settings, ctx, req, method = &info.full_method, start,
                           done = std::move(done)](chain::UnaryOutcome outcome) {
                            // Read before the statistics and the log, so their own cost stays out
                            // of the figure.
                            Duration elapsed = SteadyNow() - start;
                            stats->Add(elapsed);
                            LogCall(*settings, ctx, *req, *method, elapsed);
                            done(std::move(outcome));
                          }));
  };
}

}  // namespace quarnel::frame::interceptors
