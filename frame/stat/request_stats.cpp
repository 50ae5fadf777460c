#include "frame/stat/request_stats.h"

#include <unistd.h>

#include <utility>

#include "frame/core/executor.h"
#include "frame/core/timer_queue.h"
#include "frame/log/log.h"
#include "frame/stat/remote_report.h"
#include "frame/stat/request_report.h"

namespace quarnel::frame::stat {

RequestStats::~RequestStats() {
  if (TimerQueue::Id timer = timer_.load()) Timers().Cancel(timer);
}

void RequestStats::Add(Duration duration) {
  MutexLock lock(mu_);
  pending_.durations.Append(duration);
  pending_.total += duration;
  if (!reporting_.load(std::memory_order_relaxed) && !reporting_.exchange(true)) {
    StartReports();
  }
}

void RequestStats::StartReports() {
  std::weak_ptr<RequestStats> weak = weak_from_this();
  if (weak.expired()) return;  // not shared: nobody reports on it
  timer_ = Timers().Every(std::chrono::seconds(60), [weak] {
    // Timer callbacks stay short: the sorting and the writing run on the background pool.
    if (auto self = weak.lock()) Background().Submit([self] { self->Report(); });
  });
}

void RequestStats::Report() {
  if (ended_.load()) return;
  (void)Write(std::nullopt);
}

std::string RequestStats::ReportLast(std::chrono::steady_clock::time_point deadline) {
  if (ended_.exchange(true) || !reporting_.load()) return "";
  if (TimerQueue::Id timer = timer_.exchange(0)) Timers().Cancel(timer);
  if (Error err = Write(deadline))
    return "the last request statistics were not sent: " + err.text();
  return "";
}

Error RequestStats::Write(std::optional<std::chrono::steady_clock::time_point> deadline) {
  try {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(Now().time_since_epoch());
    RequestReport report = BuildReport(Name(), now.count(), getpid(), Take());
    Error sent = SendRemoteReport(report, deadline);
    if (sent) log::Error(sent.text());
    log::Statf("{}", StatLine(report));
    return sent;
  } catch (const std::exception& e) {
    log::Stack(e.what());
    return Error::Plain(e.what());
  }
}

void RequestStats::SetName(std::string name) {
  MutexLock lock(mu_);
  name_ = std::move(name);
}

std::string RequestStats::Name() const {
  MutexLock lock(mu_);
  return name_;
}

RequestStats::Pending RequestStats::Take() {
  Pending taken;
  MutexLock lock(mu_);
  std::swap(taken, pending_);
  return taken;
}

}  // namespace quarnel::frame::stat
