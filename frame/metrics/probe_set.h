// The readiness probe set behind the development server's health route: one process-wide
// list of named probes, each ready or not. The set is ready when every probe in it is
// ready; an empty set is ready.
//
// The RPC server marks its probe ready and adds it just before it serves; nothing marks a
// probe not ready again, so in practice the set is always ready. The health route asks
// anyway, so that a probe added not ready would hold the route back.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "frame/base/mutex.h"

namespace quarnel::frame::metrics {

// A named readiness flag. Its state is one atomic value, read and written without a lock.
struct Probe {
  std::string name;
  std::atomic<bool> ready{false};
};

class ProbeSet {
 public:
  void Add(std::shared_ptr<const Probe> probe);
  // True when every probe added so far is ready.
  bool Ready() const;
  // The names of the probes added so far, in order (diagnostics and tests).
  std::vector<std::string> Names() const;

 private:
  mutable Mutex mu_;
  std::vector<std::shared_ptr<const Probe>> probes_ ABSL_GUARDED_BY(mu_);
};

// The process-wide probe set.
ProbeSet& Probes();

}  // namespace quarnel::frame::metrics
