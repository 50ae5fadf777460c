/*
 * Keeps the probes in the order they were added and asks each for its current state on every call.
 */
#include "frame/endpoints/probe_set.h"

namespace quarnel::frame::endpoints {

void ProbeSet::Add(std::shared_ptr<const Probe> probe) {
  MutexLock lock(mu_);
  probes_.push_back(std::move(probe));
}

bool ProbeSet::Ready() const {
  MutexLock lock(mu_);
  for (const auto& probe : probes_) {
    // The mutex guards the list, while the flag is loaded afresh, so a probe can change state
    // without touching the set.
    if (!probe->ready.load()) return false;
  }
  return true;
}

std::vector<std::string> ProbeSet::Names() const {
  MutexLock lock(mu_);
  std::vector<std::string> names;
  for (const auto& probe : probes_) names.push_back(probe->name);
  return names;
}

}  // namespace quarnel::frame::endpoints
