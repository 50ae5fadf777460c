// The request statistics collector of one RPC server.
//
// The statistics link records the duration of every call here; the per-minute report
// takes what has accumulated since its last tick. The collector is named after the
// server's listen address at creation and renamed to the service name at once, so reports
// carry the service name.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "frame/base/mutex.h"
#include "frame/core/clock.h"
#include "frame/core/error.h"
#include "frame/stat/duration_log.h"

namespace quarnel::frame::stat {

// Owned by a shared_ptr: the first recorded request starts a report every 60 s (the remote
// report, when installed, and a stat line of the minute's figures) that runs until the
// collector is destroyed.
class RequestStats : public std::enable_shared_from_this<RequestStats> {
 public:
  // What accumulated since the last Take: the durations in arrival order and their sum.
  struct Pending {
    DurationLog durations;
    Duration total{0};
  };

  explicit RequestStats(std::string name) : name_(std::move(name)) {}
  // Ends the reports.
  ~RequestStats();
  RequestStats(const RequestStats&) = delete;
  RequestStats& operator=(const RequestStats&) = delete;

  // Records one completed request. Costs one append under the collector's lock, which never
  // copies the durations recorded before (duration_log.h).
  void Add(Duration duration);
  void SetName(std::string name);
  std::string Name() const;

  // Takes everything recorded since the previous Take, leaving the collector empty.
  Pending Take();

  // Takes the minute's durations and writes their report as a stat line (after sending it
  // to the remote report, when one is installed). Nothing once ReportLast has run.
  void Report();

  // The last report, for a process that stops: takes what accumulated since the previous
  // report (a partial minute, still reported as requests per 60 s, so that the reports of
  // a process add up to its requests), sends it to the remote report within `deadline`
  // and writes its stat line; no report follows. Nothing when no request was ever recorded,
  // as then no report was due. Returns what was left undone, in words for the drain's end
  // line ("" when nothing).
  std::string ReportLast(std::chrono::steady_clock::time_point deadline);

 private:
  void StartReports();
  // Builds the report of what was taken and writes it; the remote report's error, if any.
  Error Write(std::optional<std::chrono::steady_clock::time_point> deadline);

  std::atomic<bool> reporting_{false};
  std::atomic<bool> ended_{false};  // set by ReportLast
  std::atomic<uint64_t> timer_{0};  // the report timer's id once reporting
  mutable Mutex mu_;
  std::string name_ ABSL_GUARDED_BY(mu_);
  Pending pending_ ABSL_GUARDED_BY(mu_);
};

}  // namespace quarnel::frame::stat
