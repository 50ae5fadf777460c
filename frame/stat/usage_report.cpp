#include "frame/stat/usage_report.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>

#include "frame/core/executor.h"
#include "frame/core/timer_queue.h"
#include "frame/log/log.h"

namespace quarnel::frame::stat {
namespace {

constexpr auto kCpuInterval = std::chrono::milliseconds(250);
constexpr auto kReportInterval = std::chrono::seconds(60);

std::atomic<int64_t> cpu_figure{0};
std::atomic<uint64_t> peak_in_use{0};

// This process takes no CPU readings.
int64_t CpuReading() { return 0; }

double Mebibytes(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

void Update() {
  try {
    cpu_figure.store(NextCpuFigure(cpu_figure.load(), CpuReading()));
    uint64_t in_use = ReadAllocatorFigures().in_use;
    uint64_t peak = peak_in_use.load();
    while (in_use > peak && !peak_in_use.compare_exchange_weak(peak, in_use)) {
    }
  } catch (const std::exception& e) {
    log::Stack(e.what());
  }
}

void Report() {
  try {
    AllocatorFigures now = ReadAllocatorFigures();
    uint64_t peak = std::max(peak_in_use.load(), now.in_use);
    log::Statf("{}", UsageLine(cpu_figure.load(), now, peak));
  } catch (const std::exception& e) {
    log::Stack(e.what());
  }
}

}  // namespace

int64_t CpuFigure() { return cpu_figure.load(std::memory_order_relaxed); }

int64_t NextCpuFigure(int64_t old_figure, int64_t reading) {
  return static_cast<int64_t>(static_cast<double>(old_figure) * 0.95 +
                              static_cast<double>(reading) * 0.05);
}

std::string UsageLine(int64_t cpu, const AllocatorFigures& now, uint64_t peak) {
  constexpr int kNumGc = 0;
  return fmt::format(
      "CPU: {}m, MEMORY: Alloc={:.1f}Mi, TotalAlloc={:.1f}Mi, Sys={:.1f}Mi, NumGC={}", cpu,
      Mebibytes(now.in_use), Mebibytes(peak), Mebibytes(now.from_os), kNumGc);
}

void StartUsageReport() {
  static std::once_flag started;
  std::call_once(started, [] {
    Timers().Every(kCpuInterval, Update);
    // The line is written off the timer thread: a log write may wait for a slow disk.
    Timers().Every(kReportInterval, [] { Background().Submit(Report); });
  });
}

}  // namespace quarnel::frame::stat
