#include "frame/metrics/probe_set.h"

#include "frame/base/no_destructor.h"

namespace quarnel::frame::metrics {

void ProbeSet::Add(std::shared_ptr<const Probe> probe) {
  MutexLock lock(mu_);
  probes_.push_back(std::move(probe));
}

bool ProbeSet::Ready() const {
  MutexLock lock(mu_);
  for (const auto& probe : probes_) {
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

ProbeSet& Probes() {
  // Never destroyed: the health route may be asked while the process exits.
  static NoDestructor<ProbeSet> probes;
  return probes.get();
}

}  // namespace quarnel::frame::metrics
