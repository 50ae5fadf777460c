#include "frame/metrics/rpc_metrics.h"

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/histogram.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>

#include "frame/base/mutex.h"
#include "frame/base/no_destructor.h"
#include "frame/metrics/registry.h"
#include "frame/metrics/switch.h"

namespace quarnel::frame::metrics {
namespace {

// gRPC status codes run from 0 to 16; others (none are produced) take the slow path.
constexpr int kCodes = 17;

// The series of one method. The code counters are filled in as codes occur, so a family
// shows only the codes that happened.
struct MethodSeries {
  prometheus::Histogram* duration = nullptr;
  std::array<std::atomic<prometheus::Counter*>, kCodes> codes{};
};

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

class RpcServerMetrics {
 public:
  RpcServerMetrics()
      : duration_(prometheus::BuildHistogram()
                      .Name("rpc_server_requests_duration_ms")
                      .Help("rpc server requests duration(ms).")
                      .Register(Registry())),
        codes_(prometheus::BuildCounter()
                   .Name("rpc_server_requests_code_total")
                   .Help("rpc server requests code count.")
                   .Register(Registry())) {}

  void Record(std::string_view method, int code, int64_t millis) {
    Record(ForMethod(method), method, code, millis);
  }

  void Record(const chain::UnaryInfo& info, int code, int64_t millis) {
    if (info.index >= kIndexed) return Record(info.full_method, code, millis);
    std::atomic<MethodSeries*>& slot = by_index_[info.index];
    MethodSeries* series = slot.load(std::memory_order_acquire);
    if (series == nullptr) {
      // Entries are never removed; two first calls at once store the same one.
      series = &ForMethod(info.full_method);
      slot.store(series, std::memory_order_release);
    }
    Record(*series, info.full_method, code, millis);
  }

 private:
  MethodSeries& ForMethod(std::string_view method) {
    {
      ReaderMutexLock lock(mu_);
      auto it = methods_.find(method);
      if (it != methods_.end()) return *it->second;
    }
    WriterMutexLock lock(mu_);
    auto [it, added] = methods_.try_emplace(std::string(method), nullptr);
    if (added) {
      it->second = std::make_unique<MethodSeries>();
      it->second->duration = &duration_.Add(
          {{"method", it->first}}, prometheus::Histogram::BucketBoundaries{
                                       1, 2, 5, 10, 25, 50, 100, 250, 500, 1000, 2000, 5000});
    }
    return *it->second;
  }

  void Record(MethodSeries& series, std::string_view method, int code, int64_t millis) {
    series.duration->Observe(static_cast<double>(millis));
    CounterFor(series, method, code).Increment();
  }

  prometheus::Counter& CounterFor(MethodSeries& series, std::string_view method, int code) {
    auto labels = [&] {
      return prometheus::Labels{{"method", std::string(method)}, {"code", std::to_string(code)}};
    };
    if (code < 0 || code >= kCodes) return codes_.Add(labels());
    std::atomic<prometheus::Counter*>& slot = series.codes[static_cast<size_t>(code)];
    prometheus::Counter* counter = slot.load(std::memory_order_acquire);
    if (counter == nullptr) {
      // Two threads may race here; the family hands both the same series.
      counter = &codes_.Add(labels());
      slot.store(counter, std::memory_order_release);
    }
    return *counter;
  }

  // The families live in the registry, which is never destroyed.
  prometheus::Family<prometheus::Histogram>& duration_;
  prometheus::Family<prometheus::Counter>& codes_;

  // Methods of a server's table, by their index (chain::UnaryInfo).
  static constexpr size_t kIndexed = 64;
  std::array<std::atomic<MethodSeries*>, kIndexed> by_index_{};

  SharedMutex mu_;
  // Entries are never removed, so a found MethodSeries stays valid.
  std::unordered_map<std::string, std::unique_ptr<MethodSeries>, TextHash, std::equal_to<>> methods_
      ABSL_GUARDED_BY(mu_);
};

RpcServerMetrics& TheRpcServerMetrics() {
  static NoDestructor<RpcServerMetrics> metrics;
  return metrics.get();
}

}  // namespace

void RecordRpcCall(std::string_view method, int code, int64_t millis) {
  if (!Enabled()) return;
  TheRpcServerMetrics().Record(method, code, millis);
}

void RecordRpcCall(const chain::UnaryInfo& info, int code, int64_t millis) {
  if (!Enabled()) return;
  TheRpcServerMetrics().Record(info, code, millis);
}

}  // namespace quarnel::frame::metrics
