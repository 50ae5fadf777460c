/*
 * Counts unary calls and logs the counts once a minute; it rejects none of them. Each call adds to
 * total on entry and to pass on completion, unless it ended in a deadline error or a panic. The
 * counters are shared by all interceptors of the process, and the report reads and clears them.
 */
#include "frame/interceptors/shedding.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "frame/core/timer_queue.h"
#include "frame/log/log.h"
#include "frame/stat/usage_report.h"

namespace quarnel::frame::interceptors {
namespace {

struct SheddingStat {
  std::atomic<int64_t> total{0};
  std::atomic<int64_t> pass{0};
};

SheddingStat& Stat() {
  static SheddingStat* stat = new SheddingStat();  // read by the reporter until process end
  return *stat;
}

// However many interceptors are built, one timer runs; a second would split the counts between two
// log lines.
void StartReporterOnce() {
  static std::once_flag started;
  std::call_once(started,
                 [] { Timers().Every(std::chrono::minutes(1), [] { ReportSheddingStat(); }); });
}

}  // namespace

void ReportSheddingStat() {
  SheddingStat& stat = Stat();
  // Reading and zeroing in one step loses no call counted meanwhile. The two counters are swapped
  // separately, and a call may start in one minute and finish in the next, so a line can show
  // total 0 and pass 1.
  int64_t total = stat.total.exchange(0);
  int64_t pass = stat.pass.exchange(0);
  constexpr int64_t kDrops = 0;  // nothing is ever shed
  log::Statf("({}) shedding_stat [1m], cpu: {}, total: {}, pass: {}, drop: {}", "rpc",
             stat::CpuFigure(), total, pass, kDrops);
}

chain::UnaryInterceptor UnarySheddingInterceptor() {
  StartReporterOnce();
  return [](const ContextPtr& ctx, const chain::RequestPtr& req, const chain::UnaryInfo&,
            const chain::UnaryHandler& next, chain::UnaryDone done) {
    Stat().total.fetch_add(1, std::memory_order_relaxed);
    next(ctx, req,
         chain::UnaryDone(ctx->arena(), [done = std::move(done)](chain::UnaryOutcome outcome) {
           // A panic unwound the rest of the chain instead of returning from it: no pass.
           if (!outcome.error.Is(Error::Kind::kDeadlineExceeded) &&
               !outcome.error.Is(Error::Kind::kPanic)) {
             Stat().pass.fetch_add(1, std::memory_order_relaxed);
           }
           done(std::move(outcome));
         }));
  };
}

}  // namespace quarnel::frame::interceptors
