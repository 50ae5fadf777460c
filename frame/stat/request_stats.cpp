#include "frame/stat/request_stats.h"

#include <utility>

namespace quarnel::frame::stat {

void RequestStats::Add(Duration duration) {
  std::lock_guard lock(mu_);
  pending_.durations.push_back(duration);
  pending_.total += duration;
}

void RequestStats::SetName(std::string name) {
  std::lock_guard lock(mu_);
  name_ = std::move(name);
}

std::string RequestStats::Name() const {
  std::lock_guard lock(mu_);
  return name_;
}

RequestStats::Pending RequestStats::Take() {
  Pending taken;
  std::lock_guard lock(mu_);
  std::swap(taken, pending_);
  return taken;
}

}  // namespace quarnel::frame::stat
